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
        !Fx::IsCompiledEffect(bytes.data(), bytes.size())) {
        Fx::CompileOptions options;
        options.fileName = ToUtf8(path);
        // The package being built cannot be read from: includes come from the disk.
        options.reader = [](const std::string& name, std::string& contents) {
            std::vector<uint8_t> included;
            if (!FileReadAll(ToWide(name).c_str(), included)) return false;
            contents.assign(included.begin(), included.end());
            return true;
        };
        Fx::Effect effect;
        std::vector<Fx::Diagnostic> errors;
        std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        while (!source.empty() && source.back() == '\0') source.remove_suffix(1);
        if (Fx::CompileEffect(source, options, effect, errors)) {
            std::vector<uint8_t> blob = Fx::SaveCompiledEffect(effect);
            return PackageWriteStream(path, blob.size(), blob.data());
        }
    }
    return PackageAddFile(path);
}
