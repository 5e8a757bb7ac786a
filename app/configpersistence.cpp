#include "app/configpersistence.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "download/logtext.h"

ConfigPersistence::ConfigPersistence(const wxString& directory)
    : directory(directory), config(nullptr) {
    config = new wxFileConfig(wxEmptyString, wxEmptyString, fileName(), wxEmptyString,
                              wxCONFIG_USE_LOCAL_FILE);
    // Only saveToFile writes, once the folder exists.
    config->DisableAutoSave();
    wxPersistenceManager::Set(*this);
}

ConfigPersistence::~ConfigPersistence() {
    delete config;
}

wxString ConfigPersistence::fileName() const {
    return directory + wxFileName::GetPathSeparator() + "tamsa.ini";
}

wxConfigBase* ConfigPersistence::GetConfig() const {
    return config;
}

void ConfigPersistence::saveToFile(wxTopLevelWindow* window) {
    if (!Find(window))
        return;
    // Still registered: the toolkit's adapter unbinds nothing when it is unregistered,
    // so it must live until the window's destruction, when it saves once more (to
    // memory only).
    Save(window);
    if (!wxFileName::Mkdir(directory, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL) || !config->Flush())
        wxLogError("%s", LogText::escaped("Could not keep the window's size and place in " +
                                          fileName()));
}
