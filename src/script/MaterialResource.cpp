#include "script/MaterialResource.h"

#include <string>
#include <utility>
#include <vector>

#include "demo/DemoMaterial.h"
#include "demo/ReloadErrors.h"
#include "effectfile/EffectFile.h"
#include "effectfile/PackageEffectFile.h"
#include "package/Package.h"
#include "gr/Gr.h"
#include "runtime/ErrorCapture.h"
#include "runtime/Log.h"
#include "runtime/Text.h"
#include "script/Script.h"

CMaterialResource::CMaterialResource(const char16_t* file) : CDemoResource(file) {
    Reload();
    SetTypeName(u"material");
}

CMaterialResource::~CMaterialResource() {
    if (material_) material_->Release();
}

void CMaterialResource::Reload() {
    if (material_) material_->Release();
    material_ = nullptr;
    Gr::IDevice* device = GetScriptDevice();
    if (!device) return;
    material_ = LoadMaterialFile(device, GetFile());
    if (!material_) material_ = CreateBuiltInTexturedMaterial(device);
}

void CMaterialResource::ReloadSaved() {
    Gr::IDevice* device = GetScriptDevice();
    if (!material_ || !device) return Reload();
    // An author saving a broken effect keeps seeing the last one that compiled.
    Gr::IMaterial* fresh = nullptr;
    std::vector<std::u16string> logged;
    {
        ErrorCapture capture(kLogSinkSlots - 1);
        // Compiled effects are kept by the text of the file alone: a save of a file it
        // includes would give the old one back.
        ClearEffectCache();
        // Compiled under the file's name, so that the messages name the file and its line.
        fresh = device->LoadMaterial(GetFile());
        logged = capture.Errors();
    }
    if (!fresh || fresh->GetTechniqueCount() == 0) {
        ReportCompileFailure(logged);
    } else {
        std::vector<std::u16string> files;
        ListFiles(files);
        for (const std::u16string& f : files) ClearReloadError(f);
        // In place where the device allows it: effects and scene models hold the material.
        if (!material_->TakeEffect(fresh)) std::swap(material_, fresh);
    }
    if (fresh) fresh->Release();
}

// The device logs only that the material failed; the effect compiler says where, in the file
// or in one it includes.
void CMaterialResource::ReportCompileFailure(const std::vector<std::u16string>& logged) {
    const char* outcome = "the previous material stays";
    std::vector<uint8_t> bytes;
    if (ReadPackageFile(GetFile(), bytes) && !bytes.empty()) {
        FxCompileOptions options;
        options.fileName = ToUtf8(std::u16string_view(GetFile()));
        FxEffect effect;
        std::vector<FxDiagnostic> errors;
        std::string_view source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!CompileEffect(source, options, effect, errors) && !errors.empty()) {
            ReportReloadError(ToWide(errors[0].file), errors[0].line,
                              errors[0].text + "; " + outcome);
            return;
        }
    }
    ReportReloadFailure(GetFile(), logged, "the effect file cannot be read", outcome);
}

void CMaterialResource::AddToPackage() {
    PackageEffectFile(GetFile());
}

void CMaterialResource::ListFiles(std::vector<std::u16string>& files) {
    CDemoResource::ListFiles(files);
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(GetFile(), bytes)) return;
    std::u16string file = GetFile();
    size_t slash = file.find_last_of(u"/\\");
    std::u16string folder = slash == std::u16string::npos ? u"" : file.substr(0, slash + 1);
    std::string text(bytes.begin(), bytes.end());
    for (size_t at = text.find("#include"); at != std::string::npos;
         at = text.find("#include", at + 1)) {
        size_t open = text.find_first_not_of(" \t", at + 8);
        if (open == std::string::npos || (text[open] != '"' && text[open] != '<')) continue;
        size_t close = text.find_first_of(">\"\n", open + 1);
        if (close == std::string::npos || text[close] == '\n') continue;
        files.push_back(folder + ToWide(text.substr(open + 1, close - open - 1)));
    }
}
