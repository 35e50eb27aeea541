#pragma once

#include <string>
#include <string_view>

// CSV text for spreadsheets. UTF-8 with a byte-order mark, without which spreadsheets read the
// Chinese names in the local ANSI code page. RFC 4180: a field holding a comma, a double quote,
// CR or LF is put in double quotes with its quotes doubled; every record ends with CR LF.
//
// Text fields that a spreadsheet would take for a formula (starting with =, +, -, @, tab or CR)
// get a leading apostrophe, so a memo such as "=HYPERLINK(...)" is shown, never run.
class TCsvWriter {
 public:
  // What a file that is read back needs beyond that: leading and trailing spaces kept (quoted),
  // and a text's own leading apostrophe guarded too, so that reading takes off only the guard.
  struct TRoundTrip {
    bool QuoteEdgeSpaces = false;
    bool GuardApostrophe = false;
  };

  TCsvWriter();  // starts with the byte-order mark
  explicit TCsvWriter(TRoundTrip roundTrip);

  void Text(std::string_view text);   // user text: quoted as needed, formulas disarmed
  void Plain(std::string_view text);  // numbers and times made here: quoted as needed only
  void Empty();
  void EndRecord();
  const std::string& Bytes() const { return FBytes; }

 private:
  void Separate();

  TRoundTrip FRoundTrip;
  std::string FBytes;
  bool FRecordStarted = false;
};
