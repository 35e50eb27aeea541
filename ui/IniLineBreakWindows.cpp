#include "IniFile.h"

// Constant-initialised, so readers in other files see it before any code runs.
extern const std::string_view kIniDefaultLineBreak = "\r\n";
