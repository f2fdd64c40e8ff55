#pragma once
// One write transaction (BEGIN IMMEDIATE) for the life of a scope: it rolls
// back unless commit() was called, so that a save that fails half-way leaves
// nothing of itself in the file.
//
//     db::Transaction tx(conn);
//     ... statements ...
//     tx.commit();
namespace db {

class Connection;

class Transaction {
public:
    explicit Transaction(Connection& conn);
    // Rolls back when commit() was not reached. Never throws: a rollback that
    // fails is logged (the engine has already ended the transaction then).
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

    // Write transactions open in this process now (on any connection): the
    // automatic backup waits while one is, rather than copy the file in the
    // middle of a change.
    static int openNow();

private:
    Connection& m_conn;
    bool m_done = false;
};

}  // namespace db
