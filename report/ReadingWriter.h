// Writes readings as rows: an aligned table for people, CSV, or JSON lines, all three from one
// list of columns (report/Columns.h), and the table's closing summary (report/Summary.h).
//
// Writing a row formats into a fixed buffer and allocates nothing. Not thread-safe: one thread
// uses a writer.
#pragma once

#include "measure/Reading.h"
#include "report/Columns.h"
#include "report/Summary.h"

#include <optional>
#include <ostream>
#include <string_view>

enum class OutputFormat { Table, Csv, Jsonl };

// Parses "table", "csv" or "jsonl"; nothing for any other text.
std::optional<OutputFormat> ParseOutputFormat(std::string_view text);

class ReadingWriter {
public:
    // Rows go to `out` in `format`; a table's columns are as wide as the widest value `limits`
    // allow (report/Columns.h). With `colour`, each row is wrapped in the terminal colour of its
    // verdict, as the readout would show it (for a terminal only: the escape codes are not part
    // of the data).
    ReadingWriter(OutputFormat format, std::ostream& out, const ColumnLimits& limits,
                  bool colour = false);

    // Column headings (table and CSV); nothing for JSON lines.
    void WriteHeader();
    void WriteRow(const Reading& reading);
    // The table's closing summary; nothing for CSV and JSON lines, which stay uniform rows.
    void WriteSummary(const RunSummary& summary);

private:
    OutputFormat Format;
    std::ostream& Out;
    bool Colour;
    ColumnWidths Widths;
};
