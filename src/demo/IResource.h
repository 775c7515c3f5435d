// A demo resource: one file the demo uses, known by its file path, display name and type
// name. The demo owns its resources; effects only borrow them through their slots.
#pragma once

class IResource {
public:
    virtual const char16_t* GetFile() = 0;
    virtual const char16_t* GetName() = 0;
    virtual const char16_t* GetTypeName() = 0;
    // Destroys the resource and frees its memory.
    virtual void Release() = 0;
    virtual void SetName(const char16_t* name) = 0;

protected:
    virtual ~IResource() = default;

public:
    // Right after the resource joined the demo's list, and right before it leaves it.
    virtual void OnAdd() = 0;
    virtual void OnRemove() = 0;
    // Copies what the resource needs into the package being built.
    virtual void AddToPackage() = 0;
    virtual void Reload() = 0;
};
