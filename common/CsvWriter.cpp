/*
 * Builds CSV bytes in one string that opens with a byte-order mark. Each field calls Separate,
 * which puts a comma before all but a record's first field; EndRecord writes CR LF and resets
 * that. Text puts an apostrophe before formula-like text, then Plain quotes as needed.
 */
#include "CsvWriter.h"

TCsvWriter::TCsvWriter() : TCsvWriter(TRoundTrip{}) {}

TCsvWriter::TCsvWriter(TRoundTrip roundTrip) : FRoundTrip(roundTrip), FBytes("\xEF\xBB\xBF") {}

void TCsvWriter::Separate() {
  if (FRecordStarted) FBytes += ',';
  FRecordStarted = true;
}

void TCsvWriter::Plain(std::string_view text) {
  Separate();
  const bool edgeSpace =
      FRoundTrip.QuoteEdgeSpaces && !text.empty() && (text.front() == ' ' || text.back() == ' ');
  if (text.find_first_of(",\"\r\n") == std::string_view::npos && !edgeSpace) {
    FBytes += text;
    return;
  }
  FBytes += '"';
  for (char c : text) {
    if (c == '"') FBytes += '"';
    FBytes += c;
  }
  FBytes += '"';
}

void TCsvWriter::Text(std::string_view text) {
  const std::string_view formula = FRoundTrip.GuardApostrophe ? "=+-@\t\r'" : "=+-@\t\r";
  // Empty text is never guarded; "-5" is written as '-5.
  if (!text.empty() && formula.find(text.front()) != std::string_view::npos) {
    Plain("'" + std::string(text));
  } else {
    Plain(text);
  }
}

void TCsvWriter::Empty() {
  Separate();
}

void TCsvWriter::EndRecord() {
  FBytes += "\r\n";
  FRecordStarted = false;
}
