// One file to send: the files a run wrote in its work folder packed into one zip archive.
#pragma once

#include <string>
#include <vector>

#include "platform/text.h"

namespace vopa::bundle {

struct Packed {
  std::string path;  // the archive written
  Error error;       // why none was written; empty when one was
  // The files that exist but could not be opened (another user's, not a regular file), each as
  // the opening's error, which names the file: the archive holds the others without them.
  std::vector<Error> leftOut;
};

// The archive's name for a run stamped "2026/12/14 09:07:02": QV_GAME_Test-20261214-090702.zip;
// `copy` 2 and up give the numbered siblings (QV_GAME_Test-20261214-090702-2.zip).
std::string archiveName(const std::string& stamp, int copy = 1);

// Packs the files (paths; each stored under its own base name, in this order; one that does not
// exist is left out, and so is one that cannot be opened, named in leftOut) into an archive in
// `destination`, named by archiveName. The archive is created exclusively: a link planted under
// its name is never followed and no existing file is replaced; a name already taken gets the next
// numbered sibling. Each file streams into the archive a chunk at a time, with Zip64 records
// where a file or the archive passes 4 GiB. Fails when an opened file cannot be read through or
// the archive cannot be written whole (a partial archive is removed).
Packed packFiles(const std::vector<std::string>& files, const std::string& destination,
                 const std::string& stamp);

// As packFiles, into the user's desktop where the system has one (Windows), and into `fallback`
// (the folder beside the work folder) where it has none or the desktop cannot be written.
Packed packForSupport(const std::vector<std::string>& files, const std::string& fallback,
                      const std::string& stamp);

}  // namespace vopa::bundle
