#pragma once
// The login window, and the About box when loaded while the main window exists.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <functional>

#include "forms/common/Form.h"

class frmLogin : public ui::FormWidget {
    Q_OBJECT
public:
    frmLogin();

    // Window heights, twips.
    static constexpr int kCheckingHeight = 1600;
    // Converts to 173 pixels and leaves room below the login buttons, which end at 2380.
    static constexpr int kLoginHeight = 2600;
    // Taller because cmdCancel, below the text frame, ends at 3460.
    static constexpr int kAboutHeight = 3780;
    static constexpr int kWidth = 4575;

    QLabel* Label1;
    QLabel* Label2;
    QLabel* lblTitle;
    QLabel* lblName;
    QComboBox* cboName;
    QLabel* lblPassword;
    QLineEdit* txtPassword;
    QPushButton* cmdOK;
    QPushButton* cmdExit;
    QGroupBox* fraInfo;
    std::array<QLabel*, 2> lblInfo;
    QPushButton* cmdCancel;
    QTimer* tmrLoad;

    bool aboutMode() const { return m_aboutMode; }

    // What opens once the account is proven: the application's navigation
    // (forms/app) hands in the main window's opening, so that the login
    // window knows no other window. The login window closes, then shows the
    // window opened. Without one it only closes.
    void setOpenAfterLogin(std::function<QWidget*()> open) { m_openAfterLogin = std::move(open); }

public slots:
    void tmrLoad_Timer();
    void cmdOK_Click();
    void cmdExit_Click();
    void cmdCancel_Click();

private:
    void loadLoginMode();
    void loadAboutMode();
    void FillUserList();
    void loginAsAccountRole();
    void refusePassword();
    void setHeightTwips(int twips);
    void place(QWidget* w, int left, int top, int width, int height);

    bool m_aboutMode = false;
    std::function<QWidget*()> m_openAfterLogin;
    void openAfterLogin();
    int m_nextListPosition = 0;  // where FillUserList inserts the next name
    QString m_transportWarning;  // the connection's, shown with the login form
};
