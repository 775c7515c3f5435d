// Matrix constants read by `mul` and cube-texture lookups, checked through the pixels they
// leave: the expected pictures come from Direct3D's row-vector and cube-face conventions.
#include <cstring>
#include <memory>
#include <vector>

#include "GlTestUtil.h"
#include "gl/GlMaterial.h"
#include "gr/MaterialToken.h"
#include "image/GrImage.h"

namespace {

using Shot = GrImagePtr;

// The vertex shader maps the unit quad through a 4x4 and a 4x3 matrix constant, both used as
// Direct3D effects use them: a row vector on the left, translation in the last row.
const char kMatrixEffect[] =
    "float4x4 place;\n"
    "float4x3 shift;\n"
    "float4 vs4(float4 p : POSITION) : POSITION {\n"
    "    float4 q = mul(float4(p.xyz, 1), place);\n"
    "    return float4(q.x * 2 - 1, 1 - q.y * 2, 0, q.w);\n"
    "}\n"
    "float4 vs3(float4 p : POSITION) : POSITION {\n"
    "    float3 q = mul(float4(p.xyz, 1), shift);\n"
    "    return float4(q.x * 2 - 1, 1 - q.y * 2, 0, 1);\n"
    "}\n"
    "float4 ps() : COLOR { return float4(1, 1, 1, 1); }\n"
    "technique full { pass { CullMode = None; VertexShader = compile vs_2_0 vs4(); "
    "PixelShader = compile ps_2_0 ps(); } }\n"
    "technique short { pass { CullMode = None; VertexShader = compile vs_2_0 vs3(); "
    "PixelShader = compile ps_2_0 ps(); } }\n";

// Looks the cube up in the direction set as a constant.
const char kCubeEffect[] =
    "float4 dir;\n"
    "textureCUBE env;\n"
    "samplerCUBE envSampler = sampler_state { Texture = <env>; MinFilter = Point; "
    "MagFilter = Point; MipFilter = None; };\n"
    "float4 vs(float4 p : POSITION) : POSITION { return float4(p.x * 2 - 1, 1 - p.y * 2, 0, 1); "
    "}\n"
    "float4 ps() : COLOR { return texCUBE(envSampler, dir.xyz); }\n"
    "technique look { pass { CullMode = None; VertexShader = compile vs_2_0 vs(); "
    "PixelShader = compile ps_2_0 ps(); } }\n";

class MaterialMathTest : public HeadlessTest {
protected:
    Gr::IMaterial* Make(const char* source) {
        Gr::IMaterial* m = device->CreateMaterial(std::strlen(source) + 1, source);
        EXPECT_TRUE(static_cast<Gl::CGlMaterial*>(m)->HasEffect());
        return m;
    }
    Shot DrawOnce(Gr::IMaterial* m) {
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
        device->DrawQuad(m, nullptr);
        return Shot(device->Screenshot());
    }
};

// The unit quad mapped by q = (x, y) M lands on the pixels whose centres fall inside the image
// of the square; for these affine maps it is the rectangle [x0, x1) x [y0, y1) in target units
// (y downward, as the shaders lay the quad out).
void ExpectRectangle(const GrImage* shot, uint32_t size, double x0, double x1, double y0, double y1,
                     const char* label) {
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            double cx = (x + 0.5) / size, cy = (y + 0.5) / size;
            bool inside = cx > x0 && cx < x1 && cy > y0 && cy < y1;
            EXPECT_EQ(Pixel(shot, x, y), inside ? 0xFFFFFFFFu : 0xFF000000u)
                << label << " at " << x << "," << y;
        }
}

TEST_F(MaterialMathTest, MatrixConstantsAreRowVectorTransformsWithTranslationInTheLastRow) {
    const uint32_t S = 16;
    Open(S, S);
    Gr::IMaterial* m = Make(kMatrixEffect);
    // x' = 0.25 y + 0.125, y' = 0.5 x + 0.25: the square becomes [0.125, 0.375] x [0.25, 0.75].
    // Read the other way round (column vectors), the same numbers would put the translation
    // into w and swap nothing, which draws a very different picture.
    const float place[16] = {0, 0.5f, 0, 0, 0.25f, 0, 0, 0, 0, 0, 1, 0, 0.125f, 0.25f, 0, 1};
    m->SetConstantArray(Gr::NameToken("place"), 4, place);
    m->SetTechnique(Gr::TechniqueToken("full"));
    Shot shot = DrawOnce(m);
    ASSERT_TRUE(shot);
    ExpectRectangle(shot.get(), S, 0.125, 0.375, 0.25, 0.75, "float4x4");

    // A 4x3 matrix: four rows of three, set as four float4 registers, as Direct3D effects
    // take SetMatrix for a float4x3.
    const float shift[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, 0.5f, 0.625f, 0, 0};
    m->SetConstantArray(Gr::NameToken("shift"), 4, shift);
    m->SetTechnique(Gr::TechniqueToken("short"));
    shot = DrawOnce(m);
    ASSERT_TRUE(shot);
    ExpectRectangle(shot.get(), S, 0.5, 1.0, 0.625, 0.875, "float4x3");
    m->Release();
}

// Direct3D's cube faces, in file order +X, -X, +Y, -Y, +Z, -Z: for a direction whose largest
// component is the face's axis (ma = its magnitude), the face coordinates are
// u = (sc / ma + 1) / 2 and v = (tc / ma + 1) / 2, v = 0 being the face's first row.
struct FaceRule {
    int axis;
    float sign;
    int scAxis;
    float scSign;
    int tcAxis;
    float tcSign;
};
const FaceRule kFaces[6] = {{0, 1, 2, -1, 1, -1}, {0, -1, 2, 1, 1, -1}, {1, 1, 0, 1, 2, 1},
                            {1, -1, 0, 1, 2, -1}, {2, 1, 0, 1, 1, -1},  {2, -1, 0, -1, 1, -1}};

uint32_t FaceTexel(uint32_t face, uint32_t u, uint32_t v) {
    return 0xFF000000u | (30 + face * 40) << 16 | (20 + u * 100) << 8 | (50 + v * 120);
}

TEST_F(MaterialMathTest, CubeLookupsFollowTheDirect3DFaceOrderAndOrientation) {
    Open(4, 4);
    // Six faces of 2 x 2 texels, each texel a colour naming its face, column and row.
    GrImage* cube = GrImageAllocate(GR_ARGB8888, 2, 2, 1, 1, GR_KIND_CUBE);
    ASSERT_NE(cube, nullptr);
    for (uint32_t f = 0; f < 6; ++f) {
        auto* texels = reinterpret_cast<uint32_t*>(GrImageLevel(cube, 0, f));
        for (uint32_t v = 0; v < 2; ++v)
            for (uint32_t u = 0; u < 2; ++u) texels[v * 2 + u] = FaceTexel(f, u, v);
    }
    std::vector<uint8_t> dds;
    ASSERT_TRUE(GrImageWrite(cube, GR_FILE_DDS, dds));
    GrImageFree(cube);
    Gr::ITexture* t = device->LoadTextureCubeFromMemory(dds.size(), dds.data(), 0);
    Gr::IMaterial* m = Make(kCubeEffect);
    m->SetTexture(Gr::NameToken("env"), t);
    t->Release();

    // For every face, the four quadrants: the major axis at 1 and the other two at +-0.5.
    for (uint32_t f = 0; f < 6; ++f) {
        const FaceRule& r = kFaces[f];
        for (float sc : {-0.5f, 0.5f})
            for (float tc : {-0.5f, 0.5f}) {
                float dir[4] = {0, 0, 0, 0};
                dir[r.axis] = r.sign;
                dir[r.scAxis] = sc * r.scSign;
                dir[r.tcAxis] = tc * r.tcSign;
                m->SetConstant(Gr::NameToken("dir"), dir);
                Shot shot = DrawOnce(m);
                ASSERT_TRUE(shot);
                uint32_t u = sc > 0 ? 1 : 0, v = tc > 0 ? 1 : 0;
                EXPECT_EQ(Pixel(shot.get(), 2, 2), FaceTexel(f, u, v))
                    << "face " << f << " direction " << dir[0] << "," << dir[1] << "," << dir[2];
            }
    }
    m->Release();
}

}  // namespace
