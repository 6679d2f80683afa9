#include "captcha/captcha_reader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <utility>

#include "captcha/ocr_reader.h"

namespace fs = std::filesystem;

namespace {

struct OcrModule {
  OcrModuleEntry entry = nullptr;
  std::string error; // why entry is null
};

std::mutex moduleMutex;
fs::path modulePath;
// Each module tried once; one that loaded stays loaded, since the readers'
// code is in it.
std::map<fs::path, OcrModule> modules;

const OcrModule &LoadedOcrModule() {
  std::lock_guard<std::mutex> lock(moduleMutex);
  auto [it, first] = modules.try_emplace(modulePath);
  OcrModule &module = it->second;
  if (!first)
    return module;
  if (modulePath.empty()) {
    module.error = "no OCR: plghost was not told where its OCR module is";
    return module;
  }
  void *handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = dlerror();
    module.error = "no OCR: the OCR module cannot be loaded (" +
                   std::string(why ? why : modulePath.string()) + ")";
    return module;
  }
  module.entry =
      reinterpret_cast<OcrModuleEntry>(dlsym(handle, kOcrModuleEntry));
  if (module.entry == nullptr) {
    module.error = "no OCR: " + modulePath.string() + " is no OCR module";
    dlclose(handle);
  }
  return module;
}

// What reads when there is no OCR module: nothing, as a Tesseract without
// its data does.
class NoOcrReader : public CaptchaReader {
public:
  explicit NoOcrReader(std::string why) : why_(std::move(why)) {}
  std::string Read(const std::string &, std::string &error,
                   const std::vector<std::string> &) override {
    error = why_;
    return {};
  }

private:
  std::string why_;
};

} // namespace

std::unique_ptr<CaptchaReader> MakeCaptchaReader(OcrEngine engine,
                                                 const fs::path &model,
                                                 const std::string &characters,
                                                 std::size_t length,
                                                 std::string &note) {
  note.clear();
  const OcrModule &module = LoadedOcrModule();
  if (module.entry == nullptr)
    return std::make_unique<NoOcrReader>(module.error);
  return std::unique_ptr<CaptchaReader>(
      module.entry(engine, model, characters, length, note));
}

OcrEngine UsableOcrEngine(OcrEngine engine, const fs::path &model,
                          std::string &note) {
  note.clear();
  if (engine != OcrEngine::kCnn)
    return engine;
  static std::mutex mutex;
  static std::map<fs::path, bool> loads; // model: whether it loaded
  std::lock_guard<std::mutex> lock(mutex);
  auto found = loads.find(model);
  if (found == loads.end()) {
    const OcrModule &module = LoadedOcrModule();
    if (module.entry == nullptr)
      return engine;
    std::string why;
    std::unique_ptr<CaptchaReader> tried(
        module.entry(engine, model, "", 0, why));
    found = loads.emplace(model, why.empty()).first;
    note = why;
  }
  return found->second ? engine : OcrEngine::kTesseract;
}

void SetOcrModule(const fs::path &path) {
  std::lock_guard<std::mutex> lock(moduleMutex);
  modulePath = path;
}

namespace {

fs::path BesideExe(const fs::path &exe, const fs::path &installedRel,
                   const fs::path &buildExe, const fs::path &buildFile) {
  std::error_code error;
  if (!exe.empty() && !buildExe.empty() &&
      fs::equivalent(exe, buildExe, error) && !error)
    return buildFile;
  return (exe.parent_path() / installedRel).lexically_normal();
}

} // namespace

fs::path DefaultOcrModel(const fs::path &exe, const fs::path &installedRel,
                         const fs::path &buildExe, const fs::path &buildModel) {
  return BesideExe(exe, installedRel, buildExe, buildModel);
}

fs::path DefaultOcrModule(const fs::path &exe, const fs::path &installedRel,
                          const fs::path &buildExe,
                          const fs::path &buildModule) {
  return BesideExe(exe, installedRel, buildExe, buildModule);
}
