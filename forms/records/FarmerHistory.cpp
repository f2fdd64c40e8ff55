/*
 * Reads the change entries recorded for a farmer and spreads them over a table in a window of
 * their own, opened by a button of the editor. The button takes the farmer's number at the moment
 * of the click, so it follows whichever farmer the editor shows. The table belongs to the window,
 * which deletes itself on closing, so the pointer returned is good only while that window is open.
 */
#include "forms/records/FarmerHistory.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/schema/History.h"
#include "core/session.h"
#include "forms/common/ErrorReport.h"
#include "forms/records/frmEdit.h"

namespace records {

QTableWidget* showFarmerHistory(const QString& number, QWidget* parent) {
    auto* box = new QDialog(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("frmFarmerHistory"));
    box->setWindowTitle(QStringLiteral("修改记录 - ") + number);
    auto* table = new QTableWidget(0, 6, box);
    table->setObjectName(QStringLiteral("grdHistory"));
    table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("用户名"), QStringLiteral("种类"), QStringLiteral("列"),
                                      QStringLiteral("原值"), QStringLiteral("新值")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    history::Filter filter;
    filter.farmer = number;
    // The limit is set on the entries asked for, not on table rows: an entry with three changes
    // adds three rows that repeat its time, user and kind, and one without changes adds none.
    filter.limit = 2000;
    for (const history::Entry& e : history::entries(session().mainConnection(), filter)) {
        const std::vector<history::Change> changes = history::changesOf(e);
        for (const history::Change& c : changes) {
            const int row = table->rowCount();
            table->insertRow(row);
            const QString cells[] = {e.time, e.user, e.kind, c.column, c.from, c.to};
            for (int i = 0; i < 6; ++i) table->setItem(row, i, new QTableWidgetItem(cells[i]));
        }
    }
    table->resizeColumnsToContents();
    // Done after the sizing to contents, which would widen them again: a value column of 900
    // pixels comes down to 260, one of 120 stays.
    for (int i = 4; i < 6; ++i) table->setColumnWidth(i, std::min(table->columnWidth(i), 260));
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, box);
    // Close has the reject role, so the button box emits rejected, not accepted.
    QObject::connect(close, &QDialogButtonBox::rejected, box, &QDialog::reject);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(table);
    layout->addWidget(close);
    box->resize(760, 420);
    box->show();
    return table;
}

QPushButton* farmerHistoryButton(frmEdit* editor) {
    auto* b = new QPushButton(QStringLiteral("修改记录"), editor);
    b->setObjectName(QStringLiteral("cmdHistory"));
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, editor, [editor] {
        if (editor->isAdding() || editor->farmerNumber().isEmpty()) return;
        ui::guarded([&] { showFarmerHistory(editor->farmerNumber(), editor); }, editor);
    });
    return b;
}

}  // namespace records
