#pragma once

#include <wx/persist.h>
#include <wx/string.h>

class wxFileConfig;
class wxTopLevelWindow;

// The toolkit's persistence, kept in the file "tamsa.ini" of the per-user "config"
// folder: the toolkit's own default file would be ~/.Tamsa itself, the data directory.
// Reads the file when made; writes it only in saveToFile, so that nothing reaches the
// disk before the window first closes. Becomes the toolkit's manager when made
// (wxPersistenceManager::Set), which keeps a reference: made once by TamsaApp::OnInit
// and kept until the process ends. GUI thread only.
class ConfigPersistence : public wxPersistenceManager {
public:
    explicit ConfigPersistence(const wxString& directory);
    ~ConfigPersistence() override;

    ConfigPersistence(const ConfigPersistence&) = delete;
    ConfigPersistence& operator=(const ConfigPersistence&) = delete;

    // Saves the geometry of a window registered with this manager and writes the file,
    // making the folder first. Does nothing for a window that is not registered (a run
    // whose place was given on the command line).
    void saveToFile(wxTopLevelWindow* window);

    wxString fileName() const;

protected:
    wxConfigBase* GetConfig() const override;

private:
    wxString directory;
    wxFileConfig* config;  // owned
};
