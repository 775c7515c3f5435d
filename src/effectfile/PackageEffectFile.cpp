/*
 * Compiles an effect source in memory and stores the resulting blob under the source's own path,
 * falling through to a plain copy when reading or compiling yields nothing to store.
 */
#include "effectfile/PackageEffectFile.h"

#include <string>
#include <string_view>
#include <vector>

#include "effectfile/EffectFile.h"
#include "files/File.h"
#include "package/Package.h"
#include "runtime/Text.h"

bool PackageEffectFile(const char16_t* path) {
    if (!path) return false;
    std::vector<uint8_t> bytes;
    if (FileReadAll(path, bytes) && !bytes.empty() &&
        !IsCompiledEffect(bytes.data(), bytes.size())) {
        FxCompileOptions options;
        options.fileName = ToUtf8(path);
        // The package being built cannot be read from: includes come from the disk.
        options.reader = [](const std::string& name, std::string& contents) {
            std::vector<uint8_t> included;
            if (!FileReadAll(ToWide(name).c_str(), included)) return false;
            contents.assign(included.begin(), included.end());
            return true;
        };
        FxEffect effect;
        std::vector<FxDiagnostic> errors;
        // This is only a view, so bytes must stay alive and unresized until CompileEffect returns.
        std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        while (!source.empty() && source.back() == '\0') source.remove_suffix(1);
        if (CompileEffect(source, options, effect, errors)) {
            std::vector<uint8_t> blob = SaveCompiledEffect(effect);
            // The result of this write is final: if it fails, the plain copy below is not tried.
            return PackageWriteStream(path, blob.size(), blob.data());
        }
    }
    return PackageAddFile(path);
}
