#pragma once
// A table or column name written into SQL text as an identifier. Names come
// from the schema only (core/schema/Columns.h) or from the engine's own
// catalogue, never from what a user typed.
#include <QString>

namespace db {

// In square brackets; a name holding a closing bracket (which brackets cannot
// escape) goes between grave accents, each grave accent doubled.
QString quoteIdentifier(const QString& name);

}  // namespace db
