/*
 * Creates resources by type name through a registry of factories, and finds existing ones by file
 * name. A hash table answers lookups by name, while an array keeps the registration order for
 * listing by index. Deleting a record takes it out of the table but not out of the array, so the
 * code that deletes must deal with the array itself. An unknown type, or a factory that returns
 * null, ends in a plain CDemoResource.
 */
#include "demo/Resource.h"

#include "package/Package.h"
#include "runtime/Heap.h"

CDemoResource::CDemoResource(const char16_t* file, const char16_t* typeName)
    : file_(file), name_(), typeName_(typeName) {}

void CDemoResource::Release() {
    // The most derived object's block, found before the destructor runs.
    void* block = dynamic_cast<void*>(this);
    this->~CDemoResource();
    QM_FREE(block);
}

void CDemoResource::AddToPackage() {
    PackageAddFile(file_.CStr());
}

namespace {

// The resource type registry, process-wide.
struct Registry {
    TStrHashTable<NDemo::ResourceType, char16_t, THashKeyStrCmp<char16_t>> table;
    TArray<NDemo::ResourceType*> order{8};
    ~Registry() {
        // The members are destroyed after this body, so a record's destructor can still remove
        // itself from the table through R().
        for (NDemo::ResourceType* t : order) HeapDelete(t);
    }
};

Registry& R() {
    static Registry r;
    return r;
}

IResource* MakeMusic(const char16_t* file) {
    return QM_NEW(CMusicResource, file);
}

// Images, materials, scenes and scripts load through their own classes once those exist;
// until then they are plain resources of their type, saved and packaged as such.
template <const char16_t* Name>
IResource* MakeTyped(const char16_t* file) {
    // A factory receives just the file, so the type name is fixed as a template argument; that
    // needs an array with static storage, like the ones below.
    return QM_NEW(CDemoResource, file, Name);
}
constexpr char16_t kImage[] = u"image";
constexpr char16_t kMaterial[] = u"material";
constexpr char16_t kScene[] = u"scene";
constexpr char16_t kScript[] = u"script";

}  // namespace

NDemo::ResourceType::ResourceType(const char16_t* name, const char16_t* masksText,
                                  ResourceFactory f)
    : THashKeyStr<char16_t>(name), factory(f), masks(masksText) {}

NDemo::ResourceType::~ResourceType() {
    R().table.Remove(this);
}

void RegisterResourceType(const char16_t* name, const char16_t* masks,
                          NDemo::ResourceFactory factory) {
    // Registering a name again updates its record in place, so the type keeps its index in
    // GetResourceType and is not listed twice.
    if (NDemo::ResourceType* old = R().table.Find(name)) {
        old->factory = factory;
        old->masks.Assign(masks);
        return;
    }
    auto* t = QM_NEW(NDemo::ResourceType, name, masks, factory);
    R().table.Insert(t);
    R().order.Append(t);
}

void RegisterBuiltInResourceTypes() {
    // "mp3" stands for the whole set: a second call returns here and leaves alone any factory
    // replaced since the first.
    if (R().table.Find(u"mp3")) return;
    RegisterResourceType(u"mp3", u"*.mp3;*.ogg", MakeMusic);
    RegisterResourceType(u"image", u"*.dds;*.jpg;*.png;*.tga", MakeTyped<kImage>);
    RegisterResourceType(u"material", u"*.fx", MakeTyped<kMaterial>);
    RegisterResourceType(u"scene", u"*.ds2", MakeTyped<kScene>);
    RegisterResourceType(u"script", u"*.py", MakeTyped<kScript>);
}

void UnregisterResourceTypes() {
    // The destructors do not touch this array, so the loop can run over it. Clearing it afterwards
    // keeps the registry's own destructor from deleting the same records again.
    for (NDemo::ResourceType* t : R().order) HeapDelete(t);
    R().order.Clear();
}

NDemo::ResourceFactory FindResourceFactory(const char16_t* name) {
    NDemo::ResourceType* t = R().table.Find(name ? name : u"");
    return t ? t->factory : nullptr;
}

IResource* CreateResource(const char16_t* typeName, const char16_t* file) {
    if (!typeName) typeName = u"";
    if (NDemo::ResourceFactory f = FindResourceFactory(typeName)) {
        if (IResource* r = f(file ? file : u"")) return r;
    }
    return QM_NEW(CDemoResource, file ? file : u"", typeName);
}

const char16_t* GetResourceType(uint32_t index, const char16_t** masks) {
    if (index >= R().order.Count()) {
        if (masks) *masks = nullptr;
        return nullptr;
    }
    NDemo::ResourceType* t = R().order[index];
    // The masks point into the record, so registering the type again or unregistering it can
    // invalidate them.
    if (masks) *masks = t->masks.CStr();
    return t->Key();
}

const char16_t* ResourceFileName(const char16_t* path) {
    const char16_t* name = path;
    // "textures\sky.dds" gives "sky.dds", as a pointer into path rather than a copy; a path that
    // ends in a separator gives an empty name.
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':') name = p + 1;
    return name;
}

IResource* FindResource(const TArray<IResource*>& resources, const char16_t* fileName) {
    // The resource's folder is ignored and the first match wins. The argument must be a bare file
    // name, since one with a folder in it matches nothing.
    for (IResource* r : resources)
        if (r && StrCmpIW(ResourceFileName(r->GetFile()), fileName) == 0) return r;
    return nullptr;
}
