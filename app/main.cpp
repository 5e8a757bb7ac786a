// The program's entry point: the toolkit creates the one TamsaApp and runs it.
#include "app/tamsaapp.h"

wxIMPLEMENT_APP(TamsaApp);
