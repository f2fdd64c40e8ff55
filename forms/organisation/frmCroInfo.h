#pragma once
// frmCroInfo ("设置"): the company's details in the one row of 公司信息 and
// the path of its trademark picture.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <array>

#include "core/stores/CompanyStore.h"
#include "forms/common/Form.h"

class frmCroInfo : public ui::FormWidget {
    Q_OBJECT
public:
    frmCroInfo();

    QTabWidget* stbBottom = nullptr;
    std::array<QLabel*, 8> lblinfo{};  // 0-6: captions are the column names; 7: the hint
    std::array<QLineEdit*, 7> txtInfo{};
    QGroupBox* fraCroInfo = nullptr;
    QLabel* imgBasic = nullptr;
    enum InfoButton { kAddPicture = 0, kClearPicture = 1 };
    enum EditButton { kOk = 0, kClose = 1 };
    std::array<QPushButton*, 2> cmdInfo{};  // InfoButton: 添加..., 清除
    std::array<QPushButton*, 2> cmdEdit{};  // EditButton: 确定, 关闭

    // The picture file the window would store in 商标.
    const QString& trademarkPath() const { return TrademarkPath; }
    bool hasPicture() const;

    static constexpr int kPictureTwips = 1455;
    // The open dialog's filter in the common dialog's form.
    static QString pictureFilter();

    void cmdInfo_Click(int index);
    void cmdEdit_Click(int index);

    // The boxes or the picture differ from what was last read or saved.
    bool hasUnsavedEdits() const;

protected:
    // Edits not saved are asked about first: 是 saves (a save that fails
    // keeps the window), 否 drops them, 取消 keeps the window.
    bool queryUnload() override;

private:
    void buildWindow();
    void openCompany();
    // Shows the picture file in the square box; false (box empty) when it
    // cannot be read as a picture.
    bool showPicture(const QString& path);
    bool save();
    QStringList shownValues() const;
    // The company could not be read: the boxes only show, nothing is saved.
    void showReadOnly();

    QString TrademarkPath;
    QStringList m_savedValues;
    // The row as read, compared at the save.
    stores::CompanyStore::Image m_loaded;
    bool m_readOnly = false;
};
