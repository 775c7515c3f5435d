/*
 * Loads the resource's file as a shared texture on construction and again on each reload,
 * releasing the texture held before; without a device it stays null.
 */
#include "script/ImageResource.h"

#include "demo/SharedTexture.h"
#include "gr/Gr.h"
#include "script/Script.h"

CImageResource::CImageResource(const char16_t* file) : CDemoResource(file) {
    Reload();
    SetTypeName(u"image");
}

CImageResource::~CImageResource() {
    if (texture_) texture_->Release();
}

void CImageResource::Reload() {
    if (texture_) texture_->Release();
    texture_ = nullptr;
    if (Gr::IDevice* device = GetScriptDevice()) texture_ = LoadSharedTexture(device, GetFile());
}
