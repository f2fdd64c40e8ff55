#pragma once
// frmEdit: the farmer record editor ("农户资料-编辑"). One household's row of
// 农户详细资料 is created, changed and deleted here.
//
// Every input box belongs to an indexed array and is paired with the label of
// the same index; the label's caption is the column the box reads and writes.
// The boxes are built from one table (see frmEdit.cpp) and loaded, cleared
// and saved by one walk over it.
#include <QDate>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QComboBox>
#include <QDateEdit>
#include <array>
#include <vector>

#include "core/db/Recordset.h"
#include "core/stores/FarmerStore.h"
#include "forms/common/BoxText.h"
#include "forms/common/Form.h"
#include "core/records/EditorChecks.h"

namespace records {

// "desc|pattern|desc|pattern|" as a Qt file dialog filter "desc (pattern);;...".
// Descriptions are kept as they are.
QString qtFileFilter(const QString& vbFilter);

// The question before a farmer is deleted, naming him on a line of its own.
QString deleteQuestion(const QString& number, const QString& name);

}  // namespace records

class frmEdit : public ui::FormWidget {
    Q_OBJECT
public:
    frmEdit();
    ~frmEdit() override;

    // Loads the farmer farmerNumber into the boxes and sets the buttons:
    // the editor is handed the farmer it shows when it is opened.
    void subLoad(const QString& farmerNumber);
    // The 农户编号 of the farmer the editor shows ("" when none): the one
    // loaded, then the one saved; emptied by a delete.
    const QString& farmerNumber() const { return m_farmerNumber; }
    // Empties the record boxes and the photo.
    void subClear();
    // The buttons of cmdEdit by their index, which is also the number the
    // handler takes (cmdEdit_Click(Save) is cmdEdit_Click(1)).
    enum EditCommand { Add = 0, Save = 1, Cancel = 2, Delete = 3, Close = 4 };
    void cmdEdit_Click(int index);

    // Input aids, one handler per control array.
    void cboPersonal_GotFocus(int index);  // the lookup fill
    void DTPDate_Change(int index);        // a date picked
    void txtDate_LostFocus(int index);     // changes nothing
    void txtCorp_LostFocus(int index);     // changes nothing
    void cmdPersonal_Click(int index);     // 0 add photo, 1 clear photo

    // Photo: empties the image and resets its area; shows the picture of a path.
    void clearPicture();
    bool showPicture(const QString& path);
    // The picture of a path as the image shows it; null when it cannot be read.
    QPixmap readPicture(const QString& path) const;

    // ---- controls
    QGroupBox* fraCurrent = nullptr;
    QComboBox* cboManage = nullptr;
    QLabel* lblManage = nullptr;
    QTabWidget* stbEdit = nullptr;
    std::array<QWidget*, 19> TxtPersonal{};  // QLineEdit or, for the long texts, QPlainTextEdit
    std::array<QLabel*, 19> lblTxtPersonal{};
    std::array<QComboBox*, 15> cboPersonal{};
    std::array<QLabel*, 15> lblCboPersonal{};
    std::array<QLineEdit*, 3> txtCorp{};
    std::array<QLabel*, 3> lblCorp{};
    std::array<QLineEdit*, 2> txtDate{};
    std::array<QDateEdit*, 2> DTPDate{};
    std::array<QLabel*, 2> lblDate{};
    QGroupBox* fraPhoto = nullptr;
    QWidget* picArea = nullptr;  // the part of the photo frame the image may fill
    QLabel* imgPersonal = nullptr;
    std::array<QPushButton*, 2> cmdPersonal{};
    std::array<QPushButton*, 5> cmdEdit{};  // by EditCommand

    // ---- editor state, read by the card's button and the tests
    bool isAdding() const { return AddingFarmer; }
    const QString& photoPath() const { return PhotoPath; }
    const QString& loadedDepartmentName() const { return LoadedDepartmentName; }
    const std::vector<qint64>& departmentIds() const { return DepartmentIds; }  // by cboManage index

    // Index of the 农户编号 box (its key) and of the 合同编号 box.
    static constexpr int kNumberBox = 18;
    static constexpr int kContractBox = 1;
    static constexpr int kStatusBox = 14;

    // The boxes hold what was not saved: they differ from what was last
    // loaded, cleared or saved.
    bool hasUnsavedEdits() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Edits not saved are asked about first: 是 saves (a refused save keeps
    // the window), 否 drops them, 取消 keeps the window.
    bool queryUnload() override;

private:
    friend struct EditorProbe;
    // ---- editor state (the tests set the photo path through EditorProbe)
    bool AddingFarmer = false;
    QString PhotoPath;
    // On a server, which keeps the picture itself: the photo chosen or
    // cleared since the record was loaded, written by the next save.
    stores::PhotoChange PendingPhoto;
    QString LoadedDepartmentName;
    // The record as stored when it was read (or last saved): a save over a
    // change by another user is refused.
    stores::FarmerImage LoadedImage;
    std::vector<qint64> DepartmentIds;

    struct Bound {
        QString column;  // of 农户详细资料 (core/schema/Columns.h)
        QWidget* box;
        bool number;  // number boxes write their trimmed text
        bool date;
    };

    struct Pages;  // the grids the boxes go into
    void buildWindow();
    void buildBoxes(const Pages& pages);
    void buildPhotoFrame(const Pages& pages);
    QHBoxLayout* buildButtons();
    void loadDepartments();
    void cmdAdd();
    void cmdSave();
    void cmdCancel();
    void cmdDelete();
    // False (after the message) when the box holds what is no date or number.
    bool checkDateBox(int index);
    void setPicture(const QPixmap& pixmap);  // shown at its size from the top-left corner
    bool checkNumberBox(int index);
    // The box bound to a column of 农户详细资料 (null for none).
    QWidget* boundBox(const QString& column) const;
    // What the boxes show, to tell later whether they were edited.
    QStringList shownValues() const;
    void markSaved() { m_savedValues = shownValues(); }
    // Asks about edits not saved; false when the user stays (取消, or a save
    // that was refused).
    bool settleUnsavedEdits();

    std::vector<Bound> m_bound;  // every box walked by load, clear and save
    QString m_farmerNumber;
    QStringList m_savedValues;
    std::array<QString, 15> m_lookupTable;  // by cboPersonal index: its column, the lookup table feeding it
};
