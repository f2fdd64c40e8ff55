#pragma once
// Statements on the bulletin notes (table Note).
#include <QString>
#include <vector>

namespace db {
class Connection;
class Recordset;
}  // namespace db

namespace stores {

struct Note {
    QString written;  // isDay as shown: 2018-02-15 08:30:00
    QString text;
};

class NoteStore {
public:
    explicit NoteStore(db::Connection& conn) : m_conn(conn) {}

    // Opens `rs` on every note, writable: the note window edits through it
    // (a note typed is stored by Update or when the position moves off it).
    void openForEditing(db::Recordset& rs);

    // Every note, the newest first.
    std::vector<Note> newestFirst();

private:
    db::Connection& m_conn;
};

}  // namespace stores
