// Image resources: a 2D texture from the shared texture cache for scripts to bind.
#pragma once

#include "demo/Resource.h"

namespace Gr {
class ITexture;
}

class CImageResource final : public CDemoResource {
public:
    explicit CImageResource(const char16_t* file);
    void Reload() override;
    // Null when the file could not be loaded (or there is no device).
    Gr::ITexture* GetTexture() const { return texture_; }

protected:
    ~CImageResource() override;

private:
    Gr::ITexture* texture_ = nullptr;
};
