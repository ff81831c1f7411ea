// What a gallery file holds besides its rows: the application id that marks
// it as ours, its schema version and its tables and indexes, exactly as this
// library makes them. Anything else (a view or trigger, a table dropped,
// altered or added) makes the file someone else's: running what it declares
// could take any time or memory, and a trigger could undo what a write did.
#pragma once

struct sqlite3;

namespace qvdid {

enum class FileKind {
  kEmpty,    // a new file, or an SQLite file holding nothing: ours to make
  kGallery,  // our application id, version and schema
  kVersion,  // our application id, another schema version
  kForeign,  // anything else
};

// Looks at the file within the transaction the caller holds, so that all it
// reads is one state of the file; reads the schema table alone, a bounded
// number of its rows, and runs nothing the file declares. An SQLite code.
int inspectFile(sqlite3* db, FileKind& kind, int& version);
// Makes the schema in an empty file, within the caller's write transaction.
int createSchema(sqlite3* db);

}  // namespace qvdid
