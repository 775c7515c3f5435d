// Demo resources and the registry of resource types: the demo script names each resource's
// type, and the demo creates it through the registry. An unknown type gives a plain resource
// that keeps its type name, so it is saved and packaged like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/IResource.h"
#include "demo/WideString.h"
#include "runtime/Array.h"
#include "runtime/Hash.h"

// The plain resource, and the base of every resource class.
class CDemoResource : public IResource {
public:
    explicit CDemoResource(const char16_t* file, const char16_t* typeName = u"");

    const char16_t* GetFile() override { return file_.CStr(); }
    const char16_t* GetName() override { return name_.CStr(); }
    const char16_t* GetTypeName() override { return typeName_.CStr(); }
    void Release() override;
    void SetName(const char16_t* name) override { name_.Assign(name); }

protected:
    ~CDemoResource() override = default;

public:
    void OnAdd() override {}
    void OnRemove() override {}
    // Copies the resource's file into the package being built.
    void AddToPackage() override;
    void Reload() override {}
    // Loads again after one of its files was saved while the demo plays. Unlike Reload, a
    // load that fails keeps what was loaded before and is listed in the reload errors.
    virtual void ReloadSaved() { Reload(); }
    // The files whose saves should reload the resource: its own, and what it names.
    virtual void ListFiles(std::vector<std::u16string>& files) {
        if (*GetFile()) files.push_back(GetFile());
    }

    int32_t id = -1;
    void SetTypeName(const char16_t* name) { typeName_.Assign(name); }

private:
    CWideString file_;
    CWideString name_;
    CWideString typeName_;
};

// The music: its file is not packaged (music plays from the working folder).
class CMusicResource : public CDemoResource {
public:
    explicit CMusicResource(const char16_t* file) : CDemoResource(file, u"mp3") {}
    void AddToPackage() override {}
};

namespace NDemo {

using ResourceFactory = IResource* (*)(const char16_t* file);

struct ResourceType : THashLink, THashKeyStr<char16_t> {
    ResourceType(const char16_t* name, const char16_t* masks, ResourceFactory factory);
    virtual ~ResourceType();
    ResourceFactory factory;
    CWideString masks;
};

}  // namespace NDemo

// Adds a type (case-sensitive name, masks such as "*.dds;*.png"). A name registered again
// replaces the earlier factory and masks.
void RegisterResourceType(const char16_t* name, const char16_t* masks,
                          NDemo::ResourceFactory factory);
// The five types of the engine: "mp3", "image", "material", "scene", "script"; nothing while
// "mp3" is registered already.
void RegisterBuiltInResourceTypes();
// Destroys every registered type; the next RegisterBuiltInResourceTypes starts afresh.
void UnregisterResourceTypes();
// Registered types factory for a type (null when none).
NDemo::ResourceFactory FindResourceFactory(const char16_t* name);

// The type's factory result, or a plain resource carrying the asked-for type name. Never null.
IResource* CreateResource(const char16_t* typeName, const char16_t* file);
// The index-th type in registration order and its masks; null (and null masks) past the end.
const char16_t* GetResourceType(uint32_t index, const char16_t** masks);

// The first resource whose file name (without folders) equals fileName ignoring ASCII case.
IResource* FindResource(const TArray<IResource*>& resources, const char16_t* fileName);
// The file name without folders: the text after the last '\', '/' or ':'.
const char16_t* ResourceFileName(const char16_t* path);
