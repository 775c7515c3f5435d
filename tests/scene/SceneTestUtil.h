// The fixture of the scene tests that need the engine: a scratch folder made current, a demo
// on the virtual music clock with a headless device, and the scene resource type registered.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/Demo.h"
#include "demo/Resource.h"
#include "demo/SharedTexture.h"
#include "gl/GlTestUtil.h"
#include "runtime/Heap.h"
#include "scene/SceneResource.h"

// Draws both sides of its triangles in their vertex colour.
inline constexpr char kSolidColorEffect[] =
    "shared float4x4 WorldViewProjection;"
    "struct VsOut{float4 position:POSITION;float4 color:COLOR0;};"
    "VsOut vs(float4 position:POSITION,float4 color:COLOR0){VsOut o;"
    "o.position=mul(position, WorldViewProjection);o.color=color;return o;}"
    "float4 ps(float4 color:COLOR0):COLOR{return color;}"
    "technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();"
    "PixelShader=compile ps_2_0 ps();}}";

class SceneDeviceTest : public ::testing::Test {
protected:
    explicit SceneDeviceTest(uint32_t width = 64, uint32_t height = 48)
        : width_(width), height_(height) {}

    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        startDir = cwd;
        dir = std::filesystem::temp_directory_path() /
              ("qm_scene_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        RegisterBuiltInResourceTypes();
        RegisterSceneResourceType();
        demo = QM_NEW(CDemo, MusicOutputChoice::kVirtual);
        device = MakeHeadless(width_, height_);
        ASSERT_NE(device, nullptr);
        demo->SetDevice(device);  // the demo owns it
    }
    // Derived fixtures release what they hold first, then call this.
    void TearDown() override {
        ClearSharedTextures();
        if (demo) demo->Release();
        demo = nullptr;
        EXPECT_EQ(::chdir(startDir.c_str()), 0);
        std::filesystem::remove_all(dir);
    }

    // A file in the scratch folder (its folders made).
    void Write(const std::string& rel, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void Write(const std::string& rel, const std::string& text) {
        Write(rel, std::vector<uint8_t>(text.begin(), text.end()));
    }

    // A 2x2 24-bit top-down TGA of one colour.
    static std::vector<uint8_t> Tga(uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
        // Pushed one by one: gcc 12 at -O3 takes a list insert after the 18-byte header for
        // an overflow (-Warray-bounds, a false positive).
        for (int i = 0; i < 4; ++i) t.push_back(b), t.push_back(g), t.push_back(r);
        return t;
    }

    std::string startDir;
    std::filesystem::path dir;
    CDemo* demo = nullptr;
    Gl::CGlDevice* device = nullptr;

private:
    uint32_t width_, height_;
};
