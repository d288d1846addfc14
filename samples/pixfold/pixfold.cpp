// pixfold: converts image files and folders into one DjVu document.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>

#include "chunkmanager/chunk.h"
#include "chunkmanager/iff_modes.h"
#include "chunkmanager/djv_iff.h"
#include "convert_file.h"
#include "interrupt.h"
#include "orv_diskstorage.h"
#include "orv_misc.h"
#include "orv_time.h"
#include "profile/djv_profile.h"

namespace Orvane::DjVu::Converter {

namespace {

const char kUsage[] =
    "Usage: pixfold OPTIONS... OUTPUTDJVUNAME\n"
    "\n"
    "OPTIONS  FILENAME\n"
    "    Specifies an input file name.\n"
    "  -autoresize\n"
    "    If the input image is not 300dpi, resize it to keep\n"
    "    the resolution 300dpi.\n"
    "  -auto\n"
    "    The conversion mode is automatically configured.\n"
    "    This is the DEFAULT.\n"
    "  -doc\n"
    "    The input files after this will be encoded as normal\n"
    "    DjVu pages. (a.k.a. quirefold mode)\n"
    "  -bitonal\n"
    "    The input files after this will be encoded as bitonal\n"
    "    pages. (a.k.a. inkfold mode)\n"
    "  -picture\n"
    "    The input files after this will be encoded as picture\n"
    "    pages. (a.k.a. tintfold mode)\n"
    "  -cad\n"
    "    The input files after this will be encoded as cad type\n"
    "    pages. (encoded using Color-JB2)\n"
    "  -dict NUM_PAGES\n"
    "    Specify the number of pages which share a dictionary.\n"
    "  -nodict\n"
    "    Specify not to use dictionary.\n"
    "  -fgsubsample SUBSAMPLE\n"
    "    Specify the SUBSAMPLE rate for the foreground layer (1-12).\n"
    "      The default is 12.\n"
    "  -fgquality QUALITY\n"
    "    Specify the QUALITY of the foreground layer (0-100).\n"
    "      The default is 75.\n"
    "  -bgsubsample SUBSAMPLE\n"
    "    Specify the SUBSAMPLE rate for the background layer (1-12).\n"
    "      The default is 3.\n"
    "  -bgquality QUALITY\n"
    "    Specify the QUALITY of the background layer (0-100).\n"
    "      The default is 75.\n"
    "  -profile PROFILENAME\n"
    "      Loads the specified profile.\n"
    "  -profxml PROFILE_XML_FILENAME\n"
    "      Loads the specified profile XML file.\n"
    "  -time\n"
    "    Show consumed time after successful conversion.\n"
    "\n";

// Accepted ranges of the option values.
constexpr uint32_t kMinSubsample = 1, kMaxSubsample = 12;  // the layer subsamplers' factors
constexpr uint32_t kMinQuality = 1, kMaxQuality = 100;     // the IW44 chunk plans' qualities

// The value of an option: its leading decimal digits (0 when there are none). Digits that overflow
// 32 bits give a value no option accepts (false), never the wrapped remainder.
bool parseValue(const String& text, uint32_t* value) {
  uint64_t v = 0;
  for (const char* p = text.c_str(); *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + uint64_t(*p - '0');
    if (v > UINT32_MAX) return false;
  }
  *value = uint32_t(v);
  return true;
}

bool parseInRange(const String& text, uint32_t low, uint32_t high, uint32_t* value) {
  uint32_t v = 0;
  if (!parseValue(text, &v) || v < low || v > high) return false;
  *value = v;
  return true;
}

// Replaces the option record by a profile's settings: those of a profile XML file (isXmlFile), or
// of the named profile of the default repository, which may write its file when released.
void loadProfileSettings(Profile::Settings& settings, const String& nameOrPath, bool isXmlFile) {
  AutoPtr<ProfileRepository> repository;
  AutoPtr<Profile> profile;
  if (isXmlFile) {
    profile = Profile::createFromXmlFile(nameOrPath);
  } else {
    repository = ProfileRepository::create(String());
    profile = repository->loadProfile(nameOrPath);
  }
  const Profile* loaded = profile.get();
  settings = loaded->getSettings();
}

// -profile NAME
void loadProfileOption(Profile::Settings& settings, const String& name) { loadProfileSettings(settings, name, false); }

// Longest part of a name that an error line quotes: a URL may be 64 KiB long.
constexpr int32_t kMaxQuotedNameBytes = 256;

// Throws `e` again with `subject` before its text, unless a stop request is what ended the step.
[[noreturn]] void throwWithSubject(const Exception& e, const String& subject) {
  throwIfInterrupted();
  ORV_THROW("Orvane::DjVu::Converter::run", e.getErrorCode(),
            String::format("%s: %s", subject.c_str(), getExceptionText(e).c_str()));
}

// `name` as an error line quotes it: a longer one is cut after kMaxQuotedNameBytes, with its
// length said.
String quotedName(const String& name) {
  if (name.getLength() <= kMaxQuotedNameBytes) return name;
  return String::format("%s... (%d bytes)", name.substring(0, kMaxQuotedNameBytes).c_str(), int(name.getLength()));
}

// -profxml FILE: a failure names the option and the file or URL.
void loadProfileXmlOption(Profile::Settings& settings, const String& path) {
  try {
    loadProfileSettings(settings, path, true);
  } catch (const Exception& e) {
    throwWithSubject(e, String::format("The profile file %s of -profxml cannot be loaded", quotedName(path).c_str()));
  }
}

// Flushes the encoder's last dictionary group and drops it.
void resetEncoder(AutoPtr<DjVuEncoder>& encoder) {
  if (encoder) {
    encoder->flushDictionary();
    encoder = AutoPtr<DjVuEncoder>();
  }
}

// The serializer's progress reports are where a stop request reaches the writer.
void checkInterruptWhileWriting(void*, size_t, size_t) { throwIfInterrupted(); }

bool isOneOf(const String& arg, std::initializer_list<const char*> options) {
  for (const char* option : options) {
    if (arg == String(Utf8Str(option))) return true;
  }
  return false;
}

// Whether an option takes the next argument as its value.
bool takesValue(const String& arg) {
  return isOneOf(arg, {"-dict", "-fgsubsample", "-fgquality", "-bgsubsample", "-bgquality", "-profile", "-profxml"});
}

// Whether an argument is an option without a value.
bool isFlag(const String& arg) {
  return isOneOf(arg, {"-auto", "-doc", "-bitonal", "-picture", "-cad", "-autoresize", "-nodict", "-time"});
}

// Throws `e` again with the output named, unless a stop request is what ended the step.
[[noreturn]] void throwForOutput(const Exception& e, const char* output) {
  throwWithSubject(e, String::format("The output file %s cannot be written", output));
}

// The text of a run that made no page. Input folders that held no file are named: no other line
// tells why they gave nothing.
String noPageText(const SimpleArray<String>& emptyFolders) {
  String text(Utf8Str("No page!"));
  if (emptyFolders.getSize() == 0) return text;
  String names;
  for (const String& folder : emptyFolders) {
    if (!names.isEmpty()) names += String(Utf8Str(", "));
    names += folder;
  }
  const char* sentence =
      emptyFolders.getSize() == 1 ? " The folder %s holds no file." : " The folders %s hold no file.";
  return text + String::format(sentence, names.c_str());
}

// DjVu documents, single-page and bundled alike, open with this.
constexpr char kDjvuMagic[] = "AT&TFORM";
constexpr uint32_t kDjvuMagicLength = sizeof kDjvuMagic - 1;

// Refuses, before anything is converted, an output that would destroy what is not a document of
// ours: a file that is also one of the inputs (by identity, so "./", ".." and links are caught,
// files inside input folders included), or an existing file that is not a DjVu document.
void checkOutputIsNoInput(const String& output, const SimpleArray<String>& inputs) {
  static const char* const kFunction = "Orvane::DjVu::Converter::run";
  File::FileId id;
  if (!File::getFileId(output, &id)) return;  // a new file
  for (const String& input : inputs) {
    String found;
    if (findInput(input, id, &found)) {
      ORV_THROW(kFunction, errAlreadyExists,
                String::format("The output file %s is the input %s; it is left as it is.", output.c_str(),
                               found.c_str()));
    }
  }
  uint8_t head[kDjvuMagicLength] = {};
  bool djvu = false;
  try {
    AutoPtr<DiskStorage> existing = DiskStorage::create(output, kAccessRead, kOpenExisting);
    djvu = existing->readBytes(head, kDjvuMagicLength, false) == kDjvuMagicLength &&
           std::memcmp(head, kDjvuMagic, kDjvuMagicLength) == 0;
  } catch (const Exception&) {
    // Not a regular file, or not readable: nothing shows that it is a document.
  }
  if (!djvu) {
    ORV_THROW(kFunction, errAlreadyExists,
              String::format("The output file %s exists and is not a DjVu document; it is left as it is.",
                             output.c_str()));
  }
}

int run(int argc, char** argv) {
  const int64_t start = Time::getPerformanceCounter();
  setlocale(LC_ALL, "");
  if (argc < 3) {
    printf("%s", kUsage);
    return 0;
  }
  installInterruptHandlers();
  try {
    const int last = argc - 1;
    // An option whose value is the last argument leaves no output name; say so before converting.
    SimpleArray<String> inputs;
    for (int i = 1; i < last; ++i) {
      const String arg(argv[i]);
      if (takesValue(arg)) {
        if (i + 1 == last) {
          ORV_THROW("Orvane::DjVu::Converter::run", errInvalidParam,
                    String::format("The option %s took the last argument as its value; no output file name is left.",
                                   argv[i]));
        }
        ++i;
      } else if (!isFlag(arg)) {
        inputs.add(arg);
      }
    }
    // The output is checked and its working file made before the first input is converted.
    const String outputName(argv[last]);
    checkOutputIsNoInput(outputName, inputs);
    AutoPtr<DiskStorageWithRollback> storage;
    try {
      storage = DiskStorageWithRollback::create(FullPath(outputName), kAccessWrite, 0);
    } catch (const Exception& e) {
      throwForOutput(e, argv[last]);
    }
    // A working file made under a name (where the file system makes no nameless ones) sits beside
    // the output, perhaps inside an input folder: no input.
    File::FileId workingFile;
    const bool workingFileKnown = File::getFileId(storage->getName(), &workingFile);

    AutoPtr<ChunkCollection> document = ChunkCollection::create(String(Utf8Str("DJVM")));
    ChunkArray& pages = document->getChildren();
    Profile::Settings settings(1, kDefaultPagesPerDictionary, kEncodeModeAuto, kDefaultFgSubsample,
                               kDefaultFgQuality, kDefaultBgSubsample, kDefaultBgQuality, kDefaultUpsample);
    bool useDictionary = true;
    uint32_t pagesPerDictionary = kDefaultPagesPerDictionary;
    AutoPtr<DjVuEncoder> encoder;
    bool autoresize = false;
    bool showTime = false;
    SimpleArray<String> emptyFolders;  // input folders that held no file

    for (int i = 1; i < last; ++i) {
      const String arg(argv[i]);
      auto is = [&arg](const char* option) { return arg == String(Utf8Str(option)); };
      // The value of an option that takes one: the next argument (always there, see above).
      auto value = [&]() { return String(argv[++i]); };
      uint32_t v = 0;
      if (is("-auto")) {
        settings.params.encodeMode = kEncodeModeAuto;
      } else if (is("-doc")) {
        settings.params.encodeMode = kEncodeModeFG44;
      } else if (is("-bitonal")) {
        settings.params.encodeMode = kEncodeModeBitonal;
      } else if (is("-picture")) {
        settings.params.encodeMode = kEncodeModePicture;
      } else if (is("-cad")) {
        settings.params.encodeMode = kEncodeModeColorJB2;
      } else if (is("-autoresize")) {
        autoresize = true;
      } else if (is("-dict")) {
        resetEncoder(encoder);
        useDictionary = true;
        if (parseValue(value(), &v)) pagesPerDictionary = v;
      } else if (is("-nodict")) {
        resetEncoder(encoder);
        useDictionary = false;
      } else if (is("-fgsubsample")) {
        if (parseInRange(value(), kMinSubsample, kMaxSubsample, &v)) settings.params.fgSubsample = v;
      } else if (is("-fgquality")) {
        if (parseInRange(value(), kMinQuality, kMaxQuality, &v)) settings.params.fgParams.quality = v;
      } else if (is("-bgsubsample")) {
        if (parseInRange(value(), kMinSubsample, kMaxSubsample, &v)) settings.params.bgSubsample = v;
      } else if (is("-bgquality")) {
        if (parseInRange(value(), kMinQuality, kMaxQuality, &v)) settings.params.bgParams.quality = v;
      } else if (is("-profile")) {
        loadProfileOption(settings, value());
      } else if (is("-profxml")) {
        loadProfileXmlOption(settings, value());
      } else if (is("-time")) {
        showTime = true;
      } else {
        if (!encoder) {
          // The encoder classifies the masks of its groups with its own parameters: the option
          // record's (so a profile's mask settings reach them), less the JBIG2 choice, as the
          // converter's masks and dictionaries are JB2.
          DjVuEncoder::Params own = settings.params;
          own.flags &= ~(kEncodeFlagJBIG2JPX | kEncodeFlagExtraSjbz);
          encoder = DjVuEncoder::create(useDictionary, pagesPerDictionary, &own);
        }
        const uint32_t files =
            convertFile(pages, encoder.get(), arg, settings, autoresize, workingFileKnown ? &workingFile : nullptr);
        if (files == 0 && File::isDirectory(arg)) emptyFolders.add(arg);
      }
    }
    resetEncoder(encoder);
    throwIfInterrupted();
    // The serialiser's own refusal, not blamed on the output: no input gave a page.
    if (pages.getSize() == 0) ORV_THROW("Orvane::DjVu::Converter::run", errInvalidParam, noPageText(emptyFolders));

    try {
      IFF::serialize(storage.get(), document.get(), checkInterruptWhileWriting, nullptr, IFF::smAuto, nullptr,
                     nullptr);
      document = AutoPtr<ChunkCollection>();
      throwIfInterrupted();
      storage->commit();
    } catch (const Exception& e) {
      throwForOutput(e, argv[last]);
    }
    storage = AutoPtr<DiskStorageWithRollback>();

    if (showTime) {
      const uint64_t elapsed =
          uint64_t(Time::getPerformanceCounter() - start) * 1000u / uint64_t(Time::getPerformanceFrequency());
      printf("Time: %u [ms]\n", uint32_t(elapsed));
    }
    return 0;
  } catch (const Exception& e) {
    // A stop signal is reported as such, whichever step it stopped.
    try {
      throwIfInterrupted();
    } catch (const Exception& interrupted) {
      printf("Error:%s\n", interrupted.what());
      return 1;
    }
    printf("Error:%s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    // Not thrown by the toolkit itself (the standard library running out of memory).
    printf("Error:%s\n", e.what());
    return 1;
  }
}

}  // namespace

}  // namespace Orvane::DjVu::Converter

namespace {

// Opens /dev/null on every standard descriptor (0, 1, 2) that the caller left closed: a file the
// run opens would otherwise take its number, and the lines printed to standard output would go
// into the document. False when /dev/null cannot be opened.
bool occupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so the new one takes this number.
    const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!occupyClosedStandardDescriptors()) return 1;
  // Lines appear as they are printed, also through a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return Orvane::DjVu::Converter::run(argc, argv);
}
