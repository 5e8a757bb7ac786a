// StatusOverlay::wrap of the text that a failed download shows in a 320 x 240 window, in
// microseconds: with a reason whose path holds a 3000-character HOME, and, for scale, the
// same text with an ordinary HOME. The words are measured in the toolkit's GUI font, as
// the window measures them, so it needs a display (the Xvfb of scripts/bench).
#include <cstdio>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include "scene/picturestatus.h"
#include "view/statusoverlay.h"

namespace {
const wxSize window(320, 240);
const int margin = 16;  // the overlay's on each side

wxString failureText(const wxString& home) {
    const PictureStatus status(PictureStatus::downloadFailed, 0, 0,
                               "could not open the temporary file " + home +
                                   "/.Tamsa/cache/Earth/BmngBathy/world.topo.bathy.200412.jpg.tmp: "
                                   "Is a directory");
    return StatusOverlay::lookOf(status, window, 0).text;
}

void wrap(benchmark::State& state, const wxString& home) {
    wxBitmap scratch(1, 1, 24);
    wxMemoryDC dc(scratch);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const wxString text = failureText(home);
    for (auto _ : state) {
        std::vector<wxString> lines = StatusOverlay::wrap(dc, text, window.GetWidth() - 2 * margin);
        benchmark::DoNotOptimize(lines);
    }
}

wxString deepHome() {
    wxString home;
    while (home.length() < 3000)
        home += "/" + wxString('h', 199);
    return home.Left(3000);
}
}  // namespace

// Outside the anonymous namespace: wxIMPLEMENT_APP_NO_MAIN defines wxGetApp() for it,
// which would otherwise be an unused function of internal linkage.
class StatusBenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(StatusBenchApp);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "status_bench: could not start the toolkit (is DISPLAY set?)\n");
        return 2;
    }
    const wxString deep = deepHome();
    benchmark::RegisterBenchmark("wrap/longpath/320x240", wrap, deep)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("wrap/ordinary/320x240", wrap, wxString("/home/someone"))
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
