#pragma once

#include <optional>
#include <string>
#include <string_view>

// Names of the temporary files that saves and copies make beside a file: the file's name,
// ".tmp", the id of the process that made it, "-" and a number of that process. The process id
// in the name lets a later run tell the leftovers of a killed process from the files of one that
// still runs.

// A name not used before by this process, for a temporary file beside `target`.
std::string TemporaryNameFor(const std::string& target, unsigned long processId);

// The id of the process that made the temporary file `name` (a bare file name) for the file
// named `targetName`, or nothing when `name` is no such temporary file.
std::optional<unsigned long> TemporaryFileMaker(std::string_view name, std::string_view targetName);
