#include "forms/app/modManage.h"

#include <QDir>
#include <QLockFile>
#include <memory>

#include "core/db/Recordset.h"
#include "core/db/RecordsetModel.h"
#include "core/ignore.h"
#include "core/instance.h"
#include "core/session.h"
#include "core/setup/FirstRun.h"
#include "core/textrules.h"
#include "forms/app/RunningProgram.h"
#include "forms/common/Form.h"
#include "forms/common/Services.h"
#include "forms/login/frmFirstRun.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"

bool acquireInstanceLock() {
    static std::unique_ptr<QLockFile> lock;
    static QString lockedFolder;
    const QString folder = QDir::cleanPath(programFolder());
    if (lock && lockedFolder == folder) return true;
    // The instance that holds the folder's lock owns the Data.mdb there.
    auto candidate = instance::lockFolder(folder);
    if (!candidate) return false;
    // A failed attempt has already returned, leaving a lock on another folder in place; this
    // assignment releases that one.
    lock = std::move(candidate);
    lockedFolder = folder;
    return true;
}

void Main() {
    // The folder's lock guards its Data.mdb, and for an archive on a server
    // the folder's Data.conn and bak/: the server's archive is shared by the
    // branches' programs, but quellmark-db restore of this folder must not
    // run under this one.
    if (!acquireInstanceLock()) {
        // The running program brings its window forward; the message is for
        // one that cannot be reached.
        if (!running::askToRaise(programFolder()))
            ui::MsgBox(QStringLiteral("程序已经运行，不能再次装载。"), ui::Buttons::OK, ui::Icon::Exclamation);
        ui::desktop().endProgram(0);
        return;
    }
    running::listen(programFolder());
    // No archive in the folder: the set-up assistant first; cancelled, the
    // program ends (no window is left).
    if (firstrun::archiveMissing(programFolder())) {
        auto* setup = new frmFirstRun(programFolder());
        QObject::connect(setup, &frmFirstRun::finished, [](bool ready) {
            if (ready) Main();
        });
        setup->show();
        return;
    }
    Session& s = session();
    s.AboutMode = false;
    s.ConnectFailed = false;
    s.ConnectionString = connectionStringFor(programFolder());
    auto* login = new frmLogin();
    // Signed in, the main window opens (made before the login window closes,
    // shown after).
    login->setOpenAfterLogin([] { return new frmInfo(); });
    login->show();
}

void CloseAllForms(bool force) {
    try {
        session().release();
    } catch (...) {
        ignoreError("releasing the session while closing every window failed; the windows close anyway");
    }
    std::vector<QWidget*> forms = ui::loadedForms();
    for (int i = int(forms.size()) - 1; i >= 0; --i) {
        try {
            // Unloading one window may take others with it, so i can lie past the end of the new
            // list.
            if (i < int(forms.size())) ui::unloadForm(forms[size_t(i)]);
        } catch (...) {
            ignoreError("a window could not be unloaded while closing every window; the others still close");
        }
        // Once window i is gone at most i remain: with three loaded, i is 2, and a count still at
        // 3 means that the window refused.
        if (!force && ui::loadedFormCount() > i) return;
        forms = ui::loadedForms();
    }
    if (ui::loadedFormCount() > 0 || force) ui::desktop().endProgram(0);
}
