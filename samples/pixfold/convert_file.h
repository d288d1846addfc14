// Converting one input name into pages: a directory is walked, a file's frames are decoded through
// the imaging layer, brought into a layout the page encoder takes, and encoded one page each.
#pragma once

#include <cstdint>

#include "chunkmanager/chunk.h"
#include "encoder/djv_encoder.h"
#include "imaging/imaging.h"
#include "orv_diskstorage.h"
#include "orv_misc.h"
#include "profile/djv_profile.h"

namespace Orvane::DjVu::Converter {

// Does nothing when `hr` is not negative; otherwise throws errOperationFailed with the text
// "%08X: %s" of the code and `text`, followed by ": " and the imaging layer's reason for the
// failure (ImageFiles::getLastErrorText) when it gave one.
void throwOnFail(ImageFiles::HRESULT hr, const String& text);

// Converts `name` and appends one "DJVU" page chunk per converted frame to `pageList`, in frame
// order. A directory prints "Directory: NAME" and converts its entries in byte order of their
// names (subdirectories recurse; a directory already on the path being walked is skipped). For a
// file it prints "Processing: NAME (k/N)" per frame and "  - OK." per page; a failure inside the
// file prints the exception's text on its own line and ends that file only, frames converted
// before it keep their pages. Throws (ending the run) when a directory cannot be examined or a
// SIGINT/SIGTERM arrived. The file `skip` (the run's own working file, when given) is passed over
// wherever the walk meets it. Returns the number of files tried (0 for a walk that found none).
uint32_t convertFile(ChunkArray& pageList, DjVuEncoder* encoder, const String& name, const Profile::Settings& settings,
                 bool autoresize, const File::FileId* skip = nullptr);

// Whether convertFile would read the file `file` for the input `name`: `name` is that file, or a
// directory whose walk reaches it. `found` gets the path by which it is reached. Nothing is
// printed or decoded; what cannot be examined is passed over, as the conversion itself reports it.
bool findInput(const String& name, const File::FileId& file, String* found);

}  // namespace Orvane::DjVu::Converter
