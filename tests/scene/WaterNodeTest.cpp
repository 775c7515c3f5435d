// Water nodes on the headless device: the 64-point transform, the wave spectrum drawn from the
// shared generator, the evolved fields, the vertex grid with its normals and normal texture,
// rebuilds, chunks around the camera, and drawing.
#include "scene/WaterNode.h"

#include <gtest/gtest.h>

#include "SceneTestUtil.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "demo/Demo.h"
#include "gl/GlGeometry.h"
#include "gl/GlMaterial.h"
#include "gl/GlModel.h"
#include "gl/GlTestUtil.h"
#include "gl/GlTexture.h"
#include "gr/MaterialToken.h"
#include "image/GrImage.h"
#include "runtime/Heap.h"
#include "runtime/Random.h"
#include "scene/WaterFft.h"

using namespace NScene;
using cd = std::complex<double>;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Side of the transform and of the wave fields. The complex fields are flat arrays of interleaved
// real and imaginary floats, so cell (r, j) has its real part at 2 * (N * r + j) and its imaginary
// part one float later.
constexpr uint32_t N = 64;

// ---------------------------------------------------------------------------------------------
// The transform

std::vector<float> RandomComplex(size_t count, uint32_t seed) {
    // A local generator keeps these inputs repeatable per seed and leaves the shared generator, on
    // which the spectrum tests depend, untouched. The result holds 2 * count floats because each
    // complex value takes two.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(2 * count);
    for (float& x : v) x = dist(gen);
    return v;
}

TEST(WaterFftTest, MatchesTheDirectPositiveExponentTransformUnscaled) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<float> data = RandomComplex(N, seed);
        // WaterFft64 overwrites its argument, so the direct sum has to read from a copy taken
        // before the call.
        std::vector<float> in = data;
        WaterFft64(data.data());
        for (uint32_t j = 0; j < N; ++j) {
            cd sum = 0;
            for (uint32_t k = 0; k < N; ++k)
                sum += cd(in[2 * k], in[2 * k + 1]) * std::polar(1.0, 2 * kPi * j * k / N);
            // The bound grows with the number of terms summed: 2e-5 * 64 allows an error of about
            // 0.0013 per component.
            EXPECT_NEAR(data[2 * j], sum.real(), 2e-5 * N) << "seed " << seed << " j " << j;
            EXPECT_NEAR(data[2 * j + 1], sum.imag(), 2e-5 * N) << "seed " << seed << " j " << j;
        }
    }
    // One spike at k = 1 turns into the 64 roots of unity, counter-clockwise.
    std::vector<float> spike(2 * N, 0.0f);
    // Float 2 is the real part of element 1. Output 16 should then be (cos 90°, sin 90°) = (0, 1);
    // a transform with the negative exponent would give (0, -1), so this pins down the direction
    // as well as the missing scale.
    spike[2] = 1;
    WaterFft64(spike.data());
    for (uint32_t j = 0; j < N; ++j) {
        EXPECT_NEAR(spike[2 * j], std::cos(2 * kPi * j / N), 1e-6);
        EXPECT_NEAR(spike[2 * j + 1], std::sin(2 * kPi * j / N), 1e-6);
    }
}

TEST(WaterFftTest, TwoDimensionalTransformMatchesTheDirectSum) {
    std::vector<float> data = RandomComplex(N * N, 9);
    std::vector<float> in = data;
    WaterFft64x64(data.data());
    // A full comparison would cost 4096 direct sums of 4096 terms, so six cells stand in for the
    // whole. Off-diagonal ones such as (17, 40) tell rows from columns: a transposed result would
    // put the value of (40, 17) there.
    for (auto [r, j] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 5u}, {17u, 40u}, {63u, 63u}, {32u, 9u}}) {
        cd sum = 0;
        for (uint32_t a = 0; a < N; ++a)
            for (uint32_t b = 0; b < N; ++b)
                sum += cd(in[2 * (N * a + b)], in[2 * (N * a + b) + 1]) *
                       std::polar(1.0, 2 * kPi * double(r * a + j * b) / N);
        EXPECT_NEAR(data[2 * (N * r + j)], sum.real(), 2e-3) << r << "," << j;
        EXPECT_NEAR(data[2 * (N * r + j) + 1], sum.imag(), 2e-3) << r << "," << j;
    }
}

// ---------------------------------------------------------------------------------------------
// The spectrum, worked independently in double precision

double PhillipsDouble(double kx, double ky, double A, double wx, double wy) {
    const double k2 = kx * kx + ky * ky, w2 = wx * wx + wy * wy;
    // Both k² and w² are divisors further down, so the zero wave vector and zero wind have to
    // leave before the formula is reached.
    if (k2 == 0 || w2 == 0) return 0;
    const double L = w2 / 9.81;
    const double kw = kx * wx + ky * wy;
    // kw² / (k² w²) is the squared cosine of the angle between wave and wind. The square drops the
    // sign, so a wave running against the wind gets the same energy as one running with it, while
    // a wave across the wind gets 0.
    return A * std::exp(-1 / (k2 * L * L)) / (k2 * k2) * kw * kw / (k2 * w2);
}

TEST(WaterSpectrumTest, PhillipsValuesAtChosenWaveVectors) {
    const double dk = 2 * kPi / 64;
    struct Case {
        double kx, ky, A, wx, wy;
    } cases[] = {
        {dk, 0, 0.0008, 29.409475, 9.8021774},             // along x, default wind
        {-3 * dk, 2 * dk, 0.0008, 29.409475, 9.8021774},  // against the wind
        {2 * dk, -dk, 0.0016, 3, 4},                       // a slow wind: exp(-1/(k²L²)) small
        {-32 * dk, -32 * dk, 0.0008, 10, 0},               // the corner cell
    };
    for (const Case& c : cases) {
        const double expected = PhillipsDouble(c.kx, c.ky, c.A, c.wx, c.wy);
        // The tolerance below is relative, so an expected value of 0 would turn the comparison
        // into an exact one. The slow-wind case stays positive because its dot product is 2dk * 3
        // - dk * 4 = 2dk.
        EXPECT_GT(expected, 0);
        EXPECT_NEAR(CFxNodeWater::Phillips(float(c.kx), float(c.ky), float(c.A), float(c.wx),
                                           float(c.wy)),
                    expected, expected * 2e-5)
            << c.kx << "," << c.ky;
    }
    // By hand: k = (1, 0), wind (10, 0): L = 100 / 9.81, P = exp(-1 / L²) · 1 · 1;
    // k = (1, 0), wind (0, 10): the direction term is 0.
    EXPECT_NEAR(CFxNodeWater::Phillips(1, 0, 1, 10, 0), std::exp(-9.81 * 9.81 / 1e4), 1e-6);
    // The dot product 1 * 0 + 0 * 10 is exactly 0, as is the result for the zero vector in the
    // next check, so these can be compared without a tolerance.
    EXPECT_EQ(CFxNodeWater::Phillips(1, 0, 1, 0, 10), 0.0f);
    EXPECT_EQ(CFxNodeWater::Phillips(0, 0, 1, 3, 1), 0.0f);
    // No wind: no waves rather than 0 / 0.
    EXPECT_EQ(CFxNodeWater::Phillips(0.5f, 0.25f, 1, 0, 0), 0.0f);
}

// The polar method with the base-2 logarithm, drawn from the shared generator.
void TestGaussian(double& g1, double& g2) {
    // These stay in single precision on purpose. The loop's accept test depends on s, and if
    // rounding made it accept a pair that the node rejects, the two would consume different
    // numbers of draws and the cells after that would disagree.
    float u, v, s;
    do {
        // The factor is about 2 / 32767, so outputs 0 to 32767 map onto -1 to 1. Zero would need
        // the output 16383.5, which no integer gives, so s stays above 0 and the logarithm and
        // division below are finite.
        u = float(RandNext()) * 0.000061037019f - 1.0f;
        v = float(RandNext()) * 0.000061037019f - 1.0f;
        s = u * u + v * v;
    } while (s >= 1.0f);
    // With base 2 instead of the natural logarithm the deviates come out larger by sqrt(1 / ln 2),
    // about 1.20, so their variance is about 1.44 rather than 1. Using std::log here would make
    // the expected spectrum too small by that factor.
    const double f = std::sqrt(-2.0 * std::log2(double(s)) / s);
    g1 = u * f;
    g2 = v * f;
}

// The initial spectrum expected after seeding the generator with seed.
std::vector<cd> ExpectedSpectrum(uint32_t seed, double A, double wx, double wy) {
    // Seeding here lets the expectation be computed after the node has already drawn its own
    // numbers. It also resets the shared generator, so a test that needs another state has to seed
    // again afterwards.
    RandSeed(seed);
    std::vector<cd> h0(N * N);
    const double dk = 2 * kPi / 64;
    for (uint32_t r = 0; r < N; ++r)
        for (uint32_t j = 0; j < N; ++j) {
            // The pair is drawn before the spectrum value is known, and also for cell (32, 32),
            // where the wave vector is 0 and the result vanishes. Skipping the draw there would
            // shift the random numbers of the cells that follow.
            double g1, g2;
            TestGaussian(g1, g2);
            // Wave numbers are centred: index 0 stands for -32 dk = -π, index 32 for 0 and index
            // 63 for 31 dk. Columns carry x and rows carry y.
            const double p = PhillipsDouble((double(j) - 32) * dk, (double(r) - 32) * dk, A, wx, wy);
            h0[N * r + j] = cd(g1, g2) * std::sqrt(p) * std::sqrt(0.5);
        }
    return h0;
}

void ExpectSpectrum(const float* actual, const std::vector<cd>& expected) {
    double largest = 0;
    for (const cd& v : expected) largest = std::max(largest, std::abs(v));
    // An all-zero expectation would also shrink the tolerance to nothing and compare zeros with
    // zeros, so it is refused first.
    ASSERT_GT(largest, 0);
    int bad = 0;
    for (uint32_t i = 0; i < N * N && bad < 5; ++i) {
        // The second term is a floor for cells whose expected value is zero or tiny, such as the
        // one at k = 0 or those nearly across the wind, where a purely relative bound would fail
        // on rounding alone.
        const double tolerance = 1e-4 * std::abs(expected[i]) + 1e-7 * largest;
        if (std::abs(actual[2 * i] - expected[i].real()) > tolerance ||
            std::abs(actual[2 * i + 1] - expected[i].imag()) > tolerance) {
            // A wrong draw order spoils thousands of cells at once, so the loop stops after five
            // reported failures to keep the output readable.
            ADD_FAILURE() << "cell " << i / N << "," << i % N << ": (" << actual[2 * i] << ", "
                          << actual[2 * i + 1] << ") expected " << expected[i];
            ++bad;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Nodes on the device

const char kSolidEffect[] =
    "shared float4x4 WorldViewProjection;"
    "float4 vs(float4 position:POSITION):POSITION{return mul(position, WorldViewProjection);}"
    "float4 ps():COLOR{return float4(0,1,0,1);}"
    "technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();"
    "PixelShader=compile ps_2_0 ps();}}";

// Draws the normal texture (bound under the water's token) as the colour.
std::string NormalEffect() {
    // The texture parameter's name is spelled from the token, since the node binds its normal
    // texture under that token. Point filtering hands texels to the screen unblended, which lets
    // the drawing test compare exact colours.
    char name[Gr::kTokenMaxLetters + 1];
    Gr::TokenText(kWaterNormalTextureToken, name);
    return std::string("shared float4x4 WorldViewProjection;texture2D ") + name +
           ";sampler2D s=sampler_state{Texture=<" + name +
           ">;MagFilter=Point;MinFilter=Point;MipFilter=Point;};"
           "struct VsOut{float4 position:POSITION;float2 t:TEXCOORD0;};"
           "VsOut vs(float4 position:POSITION,float2 t:TEXCOORD0){VsOut o;"
           "o.position=mul(position, WorldViewProjection);o.t=t;return o;}"
           "float4 ps(float2 t:TEXCOORD0):COLOR{return tex2D(s,t);}"
           "technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();"
           "PixelShader=compile ps_2_0 ps();}}";
}

// Gives each test a scene on the headless device and helpers that build a node and read its
// CPU-side results. Tests reading vertices call Advance first, since that is what fills the
// geometry.
class WaterNodeTest : public SceneDeviceTest {
protected:
    WaterNodeTest() : SceneDeviceTest(W, H) {}
    void SetUp() override {
        SceneDeviceTest::SetUp();
        scene = QM_NEW(CScene, device);
    }
    void TearDown() override {
        // The scene goes before the base class takes down the device on which it was created. The
        // null check covers a SetUp that stopped before the scene was made.
        if (scene) scene->Release();
        SceneDeviceTest::TearDown();
    }
    // A water node under the scene's root, the generator seeded first.
    CFxNodeWater* Water(uint32_t seed = 5, const std::string& effect = kSolidEffect) {
        // The node draws its initial spectrum while it is being constructed, so seeding has to
        // come before QM_NEW; afterwards it would have no effect on the waves.
        RandSeed(seed);
        Gr::IMaterial* m = device->CreateMaterial(effect.size() + 1, effect.c_str());
        auto* node = QM_NEW(CFxNodeWater, *scene, "sea", m);
        // Drops the reference obtained from CreateMaterial. The node holds its own, which is why
        // tests can still use GetMaterial() later.
        m->Release();
        scene->GetRoot()->AddChild(node);
        return node;
    }
    static const WaterVertex* Vertices(CFxNodeWater* node) {
        auto* g = static_cast<Gl::CGlGeometry*>(node->GetGeometry());
        // A non-fatal check, because the ASSERT macros can't be used in a function that returns a
        // value. A failure here is reported, but the caller still receives the pointer.
        EXPECT_EQ(g->GetVertexCount(), kWaterVertexSide * kWaterVertexSide);
        return reinterpret_cast<const WaterVertex*>(g->GetCpuVertices());
    }
    static const WaterVertex& Vertex(CFxNodeWater* node, uint32_t r, uint32_t j) {
        // Vertex rows are 65 long while field rows are 64 long, so the two need different strides.
        // Row and column 64 exist here but not in the fields, where they wrap to 0.
        return Vertices(node)[kWaterVertexSide * r + j];
    }
    static GrImagePtr TextureImage(CFxNodeWater* node) {
        return GrImagePtr(
            static_cast<Gl::CGlTexture2d*>(node->GetTexture())->ReadBack(1, 1));
    }

    static constexpr uint32_t W = 64, H = 48;
    CScene* scene = nullptr;
};

TEST_F(WaterNodeTest, CreatesItsDeviceObjectsWithTheDefaults) {
    CFxNodeWater* water = Water();
    EXPECT_EQ(water->GetKind(), CNode::KIND_GEOMETRY);
    EXPECT_FLOAT_EQ(water->GetAmplitude(), 0.0008f);
    EXPECT_FLOAT_EQ(water->GetWind()[0], 29.409475f);
    EXPECT_FLOAT_EQ(water->GetWind()[1], 9.8021774f);
    EXPECT_FLOAT_EQ(water->GetChoppiness(), 0.15f);
    EXPECT_EQ(water->GetScale(), 4096.0f);
    // -1 marks a node that has nothing built for its current settings; the setters that require a
    // rebuild put it back to this value.
    EXPECT_EQ(water->GetLastTime(), -1.0f);
    // The default radius of 1 gives 2 * 1 + 1 = 3 chunks per side, hence 9.
    ASSERT_EQ(water->GetChunkCount(), 9u);

    auto* g = static_cast<Gl::CGlGeometry*>(water->GetGeometry());
    EXPECT_TRUE(g->IsDynamic());
    EXPECT_EQ(g->GetFormat()->GetStride(), 32u);
    // 64 * 64 quads with two triangles of three indices each.
    ASSERT_EQ(g->GetIndexCount(), 24576u);
    auto* ix = reinterpret_cast<const uint16_t*>(g->GetCpuIndices());
    // Quads row by row; quad (row 2, column 5) starts at vertex n = 135.
    const uint16_t first[6] = {1, 66, 0, 66, 65, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ix[i], first[i]);
    // The quad is number 64 * 2 + 5 = 133, so its indices start at 798 and should read 136, 201,
    // 135, 201, 200, 135. Index rows advance by 64 quads but vertex rows by 65, and a mix-up of
    // the two would show here, though not in the first quad.
    const uint32_t q = 6 * (64 * 2 + 5), n = 65 * 2 + 5;
    const uint32_t quad[6] = {n + 1, n + 66, n, n + 66, n + 65, n};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ix[q + i], quad[i]);
    EXPECT_EQ(ix[24575], 65 * 63 + 63);

    auto* t = static_cast<Gl::CGlTexture2d*>(water->GetTexture());
    uint32_t w = 0, h = 0;
    t->GetSize(&w, &h);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 64u);
    EXPECT_EQ(t->GetPixelFormat(), 0u);
    EXPECT_TRUE(t->GetFlags() & Gr::TEXTURE_DYNAMIC);
    auto* m = static_cast<Gl::CGlMaterial*>(water->GetMaterial());
    EXPECT_EQ(m->GetTexture(kWaterNormalTextureToken), nullptr);  // the solid effect has none
    for (uint32_t i = 0; i < 9; ++i) {
        auto* chunk = static_cast<Gl::CGlModel*>(water->GetChunk(i));
        EXPECT_EQ(chunk->GetPartCount(), 1u);
    }
}

TEST_F(WaterNodeTest, InitialSpectrumIsDrawnFromTheSharedGenerator) {
    CFxNodeWater* water = Water(11);
    ExpectSpectrum(water->GetInitialSpectrum(), ExpectedSpectrum(11, 0.0008, 29.409475, 9.8021774));

    // A new amplitude draws a fresh spectrum: the sea changes shape, not only size.
    RandSeed(3);
    water->SetAmplitude(2);
    // The argument multiplies the default amplitude and does not replace it: 2 * 0.0008 = 0.0016.
    // SetAmplitude(1) therefore restores the default.
    EXPECT_FLOAT_EQ(water->GetAmplitude(), 0.0016f);
    ExpectSpectrum(water->GetInitialSpectrum(), ExpectedSpectrum(3, 0.0016, 29.409475, 9.8021774));
    // The same amplitude again draws nothing.
    std::vector<float> before(water->GetInitialSpectrum(), water->GetInitialSpectrum() + 2 * N * N);
    RandSeed(4);
    water->SetAmplitude(2);
    // The right side is the first output after seeding with 4: (856052 + 2531011) >> 16 = 51. Had
    // the setter consumed even one number, the generator would already be further along.
    EXPECT_EQ(RandNext(), (4u * 214013u + 2531011u) >> 16 & 32767u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), water->GetInitialSpectrum()));

    RandSeed(8);
    water->SetWind(-5, 12);
    ExpectSpectrum(water->GetInitialSpectrum(), ExpectedSpectrum(8, 0.0016, -5, 12));
    // Choppiness and scale keep the spectrum.
    before.assign(water->GetInitialSpectrum(), water->GetInitialSpectrum() + 2 * N * N);
    water->SetChoppiness(0.5f);
    water->SetScale(100);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), water->GetInitialSpectrum()));
}

// The height field at cell (r, j) at time t, straight from the initial spectrum.
double DirectHeight(const float* h0, double t, uint32_t r, uint32_t j) {
    const double dk = 2 * kPi / 64;
    cd sum = 0;
    for (uint32_t a = 0; a < N; ++a)
        for (uint32_t b = 0; b < N; ++b) {
            const double kx = (double(b) - 32) * dk, ky = (double(a) - 32) * dk;
            // Deep-water dispersion: the angular frequency is sqrt(g |k|), so longer waves turn
            // their phase more slowly.
            const double phase = t * std::sqrt(9.81 * std::sqrt(kx * kx + ky * ky));
            // Cell of the opposite wave vector. Row 33 (+1 dk) maps to 31 (-1 dk), while row 0
            // maps to itself through the modulo. Adding the conjugate from there makes the
            // spectrum Hermitian, and that is what makes the height field real.
            const uint32_t m = N * ((N - a) % N) + (N - b) % N;
            const cd h = cd(h0[2 * (N * a + b)], h0[2 * (N * a + b) + 1]) * std::polar(1.0, phase) +
                         std::conj(cd(h0[2 * m], h0[2 * m + 1])) * std::polar(1.0, -phase);
            sum += h * std::polar(1.0, 2 * kPi * double(r * a + j * b) / N);
        }
    // The transform counts waves from 0 but the spectrum is centred on index 32. That shift
    // multiplies cell (r, j) by exp(-iπ(r + j)), which is +1 or -1: cell (0, 1) changes sign and
    // cell (31, 33) does not.
    return ((r + j) % 2 ? -1.0 : 1.0) * sum.real();
}

TEST_F(WaterNodeTest, EvolvedHeightFieldIsTheRealInverseTransformOfTheSpectrum) {
    CFxNodeWater* water = Water();
    for (float t : {0.0f, 1.5f, 37.25f}) {
        water->Advance(t, 0);
        const float* height = water->GetHeightField();
        double largest = 0, largestImaginary = 0;
        for (uint32_t i = 0; i < N * N; ++i) {
            ASSERT_TRUE(std::isfinite(height[2 * i]) && std::isfinite(height[2 * i + 1]));
            largest = std::max(largest, double(std::fabs(height[2 * i])));
            largestImaginary = std::max(largestImaginary, double(std::fabs(height[2 * i + 1])));
        }
        ASSERT_GT(largest, 0);
        // The imaginary part should cancel completely; what remains is rounding, so it is measured
        // against the largest height. A larger remainder would mean that some cell and its mirror
        // are not conjugates.
        EXPECT_LT(largestImaginary, 1e-4 * largest) << "t " << t;
        for (auto [r, j] : {std::pair{0u, 0u}, {0u, 1u}, {31u, 32u}, {50u, 7u}, {63u, 62u}})
            EXPECT_NEAR(height[2 * (N * r + j)],
                        DirectHeight(water->GetInitialSpectrum(), t, r, j), 1e-4 * largest)
                << "t " << t << " cell " << r << "," << j;
    }
}

// The displacement spectra at time t as the evolution builds them: the upper rows and the
// middle row from the wave vectors, the rest stored as the conjugates of their mirror cells
// (so the edge rows and columns hold what the later of two stores left).
void DisplacementSpectra(const float* h0, double t, std::vector<cd>& dx, std::vector<cd>& dy) {
    const double dk = 2 * kPi / 64;
    dx.assign(N * N, 0);
    dy.assign(N * N, 0);
    // The order of these loops is part of the expected result. Row 0 mirrors into itself, so j = 1
    // writes cells 1 and 63, and j = 63 later overwrites both. For dy the two versions differ in
    // sign, because ky is -32 dk on either side.
    for (uint32_t r = 0; r <= 32; ++r)
        for (uint32_t j = 0; j < N; ++j) {
            const double kx = (double(j) - 32) * dk, ky = (double(r) - 32) * dk;
            const double k = std::sqrt(kx * kx + ky * ky);
            const double phase = t * std::sqrt(9.81 * k);
            const uint32_t m = N * ((N - r) % N) + (N - j) % N;
            const cd h = cd(h0[2 * (N * r + j)], h0[2 * (N * r + j) + 1]) * std::polar(1.0, phase) +
                         std::conj(cd(h0[2 * m], h0[2 * m + 1])) * std::polar(1.0, -phase);
            // Each component is -i times the unit wave vector times the height spectrum. The test
            // on k avoids 0 / 0 at cell (32, 32), the one cell with no direction.
            const cd x = k ? cd(0, -1) * (kx / k) * h : 0, y = k ? cd(0, -1) * (ky / k) * h : 0;
            dx[N * r + j] = x;
            dy[N * r + j] = y;
            // Row 32 is its own mirror row and the loop computes it in full, so its cells keep
            // their direct values. Rows 1 to 31 fill rows 63 to 33 through the mirror store.
            if (r != 32) {
                dx[m] = std::conj(x);
                dy[m] = std::conj(y);
            }
        }
}

// Cell (r, j) of the inverse transform of a spectrum, real part.
double DirectField(const std::vector<cd>& spectrum, uint32_t r, uint32_t j) {
    cd sum = 0;
    for (uint32_t a = 0; a < N; ++a)
        for (uint32_t b = 0; b < N; ++b)
            sum += spectrum[N * a + b] * std::polar(1.0, 2 * kPi * double(r * a + j * b) / N);
    // The result lacks the alternating sign for the centred spectrum; the caller applies it
    // together with the choppiness.
    return sum.real();
}

TEST_F(WaterNodeTest, DisplacementFieldsPushAgainstTheSlopeByTheChoppiness) {
    CFxNodeWater* water = Water();
    water->SetScale(64);  // s = 1: positions are j + Dx, r + Dy
    water->SetChoppiness(0.4f);
    const float t = 6.5f;
    water->Advance(t, 0);
    std::vector<cd> dx, dy;
    DisplacementSpectra(water->GetInitialSpectrum(), t, dx, dy);
    double largest = 0;
    for (uint32_t i = 0; i < N * N; ++i)
        largest = std::max(largest, double(std::fabs(water->GetDisplacementX()[2 * i])));
    // The tolerances below scale with this value, so the field has to be clearly non-zero for the
    // comparison to mean something.
    ASSERT_GT(largest, 0.01);
    for (auto [r, j] : {std::pair{0u, 0u}, {0u, 33u}, {32u, 0u}, {12u, 45u}, {40u, 3u}, {63u, 63u}}) {
        const double sign = (r + j) % 2 ? -1.0 : 1.0;
        const double ex = -sign * 0.4 * DirectField(dx, r, j), ey = -sign * 0.4 * DirectField(dy, r, j);
        EXPECT_NEAR(water->GetDisplacementX()[2 * (N * r + j)], ex, 1e-4 * largest) << r << "," << j;
        EXPECT_NEAR(water->GetDisplacementY()[2 * (N * r + j)], ey, 1e-4 * largest) << r << "," << j;
        const WaterVertex& v = Vertex(water, r, j);
        // The extra 1e-4 covers the precision lost when a small displacement is added to a grid
        // coordinate of up to 63 in single precision.
        EXPECT_NEAR(v.position[0], j + ex, 1e-4 * largest + 1e-4) << r << "," << j;
        EXPECT_NEAR(v.position[1], r + ey, 1e-4 * largest + 1e-4) << r << "," << j;
    }
}

TEST_F(WaterNodeTest, VerticesFollowTheFieldsAndTile) {
    CFxNodeWater* water = Water();
    water->SetScale(128);
    water->SetChoppiness(0);
    water->Advance(1234.5f, 0);
    const float s = 128.0f / 64.0f;
    // The texture scrolls by a thousandth of the time and keeps the fraction: 1234.5 gives 1.2345
    // and so an offset of 0.2345.
    const float e = std::fmod(1234.5f * 0.001f, 1.0f);
    const float* height = water->GetHeightField();
    for (uint32_t r = 0; r < kWaterVertexSide; ++r)
        for (uint32_t j = 0; j < kWaterVertexSide; ++j) {
            const WaterVertex& v = Vertex(water, r, j);
            // Without choppiness the grid is exact.
            ASSERT_EQ(v.position[0], s * float(j)) << r << "," << j;
            ASSERT_EQ(v.position[1], s * float(r)) << r << "," << j;
            // Heights are scaled by the cell size (here 2) and a further 0.3. The modulo sends row
            // and column 64 back to 0, which makes neighbouring chunks meet without a gap in
            // height.
            ASSERT_FLOAT_EQ(v.position[2], s * 0.3f * height[2 * (N * (r % N) + j % N)]);
            ASSERT_FLOAT_EQ(v.uv[0], e + float(j) / 64);
            ASSERT_FLOAT_EQ(v.uv[1], e + float(r) / 64);
        }
    // The last row and column repeat the first (heights and normals).
    for (uint32_t i = 0; i < kWaterVertexSide; ++i) {
        EXPECT_EQ(Vertex(water, 64, i).position[2], Vertex(water, 0, i).position[2]);
        EXPECT_EQ(Vertex(water, i, 64).position[2], Vertex(water, i, 0).position[2]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(Vertex(water, 64, i).normal[c], Vertex(water, 0, i).normal[c]);
            EXPECT_EQ(Vertex(water, i, 64).normal[c], Vertex(water, i, 0).normal[c]);
        }
    }
    // Before 0 the texture offset keeps the sign of the time.
    water->Advance(-2500.0f, 0);
    // -2500 * 0.001 = -2.5, and fmod keeps the sign, leaving -0.5. Rounding down instead would
    // give +0.5.
    EXPECT_FLOAT_EQ(Vertex(water, 0, 0).uv[0], -0.5f);
    EXPECT_FLOAT_EQ(Vertex(water, 1, 2).uv[1], -0.5f + 1.0f / 64);
}

TEST_F(WaterNodeTest, ChoppinessDisplacesInProportionAndNegativeActsAsNone) {
    CFxNodeWater* water = Water();
    water->SetScale(64);  // s = 1: positions are j + Dx, r + Dy
    auto displacement = [&](float choppiness) {
        water->SetChoppiness(choppiness);
        // The time is the same on each call, so later calls rebuild just because the changed
        // choppiness has invalidated the last build. The first call, with the default 0.15, builds
        // because nothing was built before.
        water->Advance(3, 0);
        std::vector<float> d;
        for (uint32_t r = 0; r < N; ++r)
            for (uint32_t j = 0; j < N; ++j) {
                const WaterVertex& v = Vertex(water, r, j);
                d.push_back(v.position[0] - float(j));
                d.push_back(v.position[1] - float(r));
            }
        return d;
    };
    const std::vector<float> d15 = displacement(0.15f), d30 = displacement(0.3f);
    float largest = 0;
    for (float d : d15) {
        ASSERT_TRUE(std::isfinite(d));
        largest = std::max(largest, std::fabs(d));
    }
    EXPECT_GT(largest, 0.01f);
    // The displacement is linear in the choppiness and the spectrum is unchanged between the two
    // calls, so doubling 0.15 to 0.3 has to double each offset.
    for (size_t i = 0; i < d15.size(); ++i) ASSERT_NEAR(d30[i], 2 * d15[i], 1e-4f) << i;
    for (float d : displacement(-0.4f)) ASSERT_EQ(d, 0.0f);
    for (float d : displacement(0)) ASSERT_EQ(d, 0.0f);
}

// The summed face normals of vertex (r, j), worked from the positions.
std::array<double, 3> NormalSum(CFxNodeWater* water, const WaterVertex* v, uint32_t r, uint32_t j) {
    (void)water;
    std::array<double, 3> sum{};
    auto pos = [&](uint32_t a, uint32_t b) {
        const float* p = v[65 * a + b].position;
        return std::array<double, 3>{p[0], p[1], p[2]};
    };
    auto face = [&](uint32_t pr, uint32_t pj, uint32_t qr, uint32_t qj, uint32_t sr, uint32_t sj) {
        // Counts a triangle towards the sum when the requested vertex is one of its corners. Each
        // face is scaled to unit length before adding, so large and small triangles weigh the
        // same.
        if (!((pr == r && pj == j) || (qr == r && qj == j) || (sr == r && sj == j))) return;
        auto P = pos(pr, pj), Q = pos(qr, qj), S = pos(sr, sj);
        double a[3], b[3];
        for (int c = 0; c < 3; ++c) a[c] = S[c] - P[c], b[c] = Q[c] - P[c];
        // (S - P) x (Q - P). On a flat grid the first face of a quad gives (-1, -1, 0) x (0, -1,
        // 0) = (0, 0, 1), so this order makes the normals point up.
        double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                       a[0] * b[1] - a[1] * b[0]};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int c = 0; c < 3; ++c) sum[c] += n[c] / l;
    };
    // The faces span vertices 0 to 63 and do not wrap around. Border vertices therefore collect
    // fewer of them: (0, 0) touches two triangles and (0, 63) one, against six in the interior.
    for (uint32_t a = 0; a <= 62; ++a)
        for (uint32_t b = 1; b <= 63; ++b) {
            face(a + 1, b, a, b, a, b - 1);
            face(a + 1, b, a, b - 1, a + 1, b - 1);
        }
    return sum;
}

TEST_F(WaterNodeTest, NormalsSumTheFacesAndTheTextureHoldsThemNormalised) {
    CFxNodeWater* water = Water();
    water->SetScale(64);
    water->Advance(2, 0);
    const WaterVertex* v = Vertices(water);
    for (auto [r, j] : {std::pair{0u, 0u}, {0u, 63u}, {1u, 1u}, {30u, 17u}, {63u, 63u}, {63u, 0u}}) {
        const auto expected = NormalSum(water, v, r, j);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(v[65 * r + j].normal[c], expected[c], 1e-4) << r << "," << j << " " << c;
    }
    // The sums are not normalised: an interior vertex adds six unit faces.
    const float* n = v[65 * 30 + 17].normal;
    EXPECT_GT(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.5);

    auto image = TextureImage(water);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, 64u);
    double tilt = 0;
    for (uint32_t r = 0; r < N; ++r)
        for (uint32_t j = 0; j < N; ++j) {
            const float* sum = v[65 * r + j].normal;
            const double l = std::sqrt(double(sum[0]) * sum[0] + double(sum[1]) * sum[1] +
                                       double(sum[2]) * sum[2]);
            const uint32_t texel = Pixel(image.get(), j, r);
            ASSERT_EQ(texel >> 24, 255u);
            // Each byte is trunc((c + 1) · 127.5), so the decoded value lies just below c.
            const double decoded[3] = {((texel >> 16) & 255) / 127.5 - 1,
                                       ((texel >> 8) & 255) / 127.5 - 1, (texel & 255) / 127.5 - 1};
            for (int c = 0; c < 3; ++c) {
                const double exact = sum[c] / l;
                ASSERT_LE(decoded[c], exact + 1e-5) << r << "," << j;
                ASSERT_GT(decoded[c], exact - 1 / 127.5 - 1e-5) << r << "," << j;
            }
            tilt = std::max(tilt, 1 - sum[2] / l);
        }
    // Without this, a sea that is flat by mistake would pass the comparisons above. 0.05 means
    // that at least one normal leans about 18 degrees or more from vertical.
    EXPECT_GT(tilt, 0.05);
}

TEST_F(WaterNodeTest, ZeroWindGivesAFlatSea) {
    CFxNodeWater* water = Water();
    water->SetWind(0, 0);
    for (uint32_t i = 0; i < 2 * N * N; ++i) ASSERT_EQ(water->GetInitialSpectrum()[i], 0.0f);
    water->Advance(5, 0);
    for (uint32_t r = 0; r < kWaterVertexSide; ++r)
        for (uint32_t j = 0; j < kWaterVertexSide; ++j) {
            const WaterVertex& v = Vertex(water, r, j);
            ASSERT_EQ(v.position[2], 0.0f);
            // The default scale of 4096 over 64 cells puts the vertices 64 apart, and with no
            // waves there is no sideways displacement.
            ASSERT_EQ(v.position[0], 64.0f * float(j));
            ASSERT_EQ(v.normal[0], 0.0f);
            ASSERT_EQ(v.normal[1], 0.0f);
            ASSERT_TRUE(std::isfinite(v.normal[2]));
        }
    // Up everywhere: blue 255, red and green trunc(127.5).
    auto image = TextureImage(water);
    for (uint32_t r = 0; r < N; ++r)
        for (uint32_t j = 0; j < N; ++j) ASSERT_EQ(Pixel(image.get(), j, r), 0xFF7F7FFFu);
}

TEST_F(WaterNodeTest, RebuildsOncePerTimeUnlessALookChanged) {
    CFxNodeWater* water = Water();
    auto* g = water->GetGeometry();
    // A marker in the geometry survives exactly as long as nothing is rebuilt.
    auto mark = [&] {
        // The whole vertex array is written back under the lock, so it is copied first and just
        // one height is altered; the rest of the mesh keeps its content.
        std::vector<WaterVertex> copy(Vertices(water), Vertices(water) + 65 * 65);
        copy[0].position[2] = 12345.0f;
        std::memcpy(g->LockVertices(65 * 65), copy.data(), copy.size() * sizeof(WaterVertex));
        g->UnlockVertices();
    };
    auto marked = [&] { return Vertex(water, 0, 0).position[2] == 12345.0f; };

    // The initial last time is also -1, so comparing times alone would wrongly skip this build.
    // The second call at -1 below checks that the repeat is then skipped.
    water->Advance(-1, 0);  // the first advance builds, even at time -1
    EXPECT_EQ(g->GetVertexCount(), 65u * 65u);
    EXPECT_EQ(water->GetLastTime(), -1.0f);
    mark();
    water->Advance(-1, 0);
    EXPECT_TRUE(marked());
    water->Advance(2, 0);
    EXPECT_FALSE(marked());
    mark();
    water->Advance(2, 0);
    EXPECT_TRUE(marked()) << "advancing to the same time rebuilt";

    // The steps run in order on one node and their changes accumulate, so a "same" step has to
    // repeat the value in force at that point. The chunk radius 1.9 truncates to the current 1,
    // whereas 2 gives 25 chunks in place of 9.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool rebuilds;
    } steps[] = {
        {"same scale", [&] { water->SetScale(4096); }, false},
        {"new scale", [&] { water->SetScale(1000); }, true},
        {"same choppiness", [&] { water->SetChoppiness(0.15f); }, false},
        {"new choppiness", [&] { water->SetChoppiness(0.2f); }, true},
        {"same amplitude", [&] { water->SetAmplitude(1); }, false},
        {"new amplitude", [&] { water->SetAmplitude(1.5f); }, true},
        {"same wind", [&] { water->SetWind(29.409475f, 9.8021774f); }, false},
        {"new wind", [&] { water->SetWind(29.409475f, 9.0f); }, true},
        {"same chunk count", [&] { water->SetChunkRadius(1.9f); }, false},
        {"new chunk count", [&] { water->SetChunkRadius(2); }, true},
    };
    for (const Step& step : steps) {
        step.change();
        // A setter does not rebuild by itself: it resets the last time to -1, and the Advance that
        // follows does the work although its time, 2, has not changed.
        EXPECT_EQ(water->GetLastTime() == -1.0f, step.rebuilds) << step.name;
        water->Advance(2, 0);
        EXPECT_EQ(!marked(), step.rebuilds) << step.name;
        EXPECT_EQ(water->GetLastTime(), 2.0f);
        mark();
    }
}

TEST_F(WaterNodeTest, ChunkRadiusIsTruncatedAndClamped) {
    CFxNodeWater* water = Water();
    // The radius is cut toward zero and held between 0 and 4, then gives 2n + 1 chunks per side:
    // 2.7 becomes 2 and 5 per side, 10 becomes 4 and 9 per side. Negative values and NaN end at 0,
    // a single chunk.
    struct Case {
        float radius;
        uint32_t perSide;
    } cases[] = {{2.7f, 5}, {-3, 1}, {10, 9}, {0.99f, 1}, {1, 3}, {4, 9}, {-0.5f, 1}, {NAN, 1}};
    for (const Case& c : cases) {
        water->SetChunkRadius(c.radius);
        EXPECT_EQ(water->GetChunksPerSide(), c.perSide) << c.radius;
        EXPECT_EQ(water->GetChunkCount(), c.perSide * c.perSide) << c.radius;
    }
    // Chunks made while hidden stay hidden; showing the node shows them all.
    water->SetVisible(false);
    // The last case above left one chunk, so this call changes the count and makes new chunks
    // while the node is hidden.
    water->SetChunkRadius(1);
    for (uint32_t i = 0; i < water->GetChunkCount(); ++i)
        EXPECT_FALSE(water->GetChunk(i)->GetPartVisible(0));
    water->SetVisible(true);
    for (uint32_t i = 0; i < water->GetChunkCount(); ++i)
        EXPECT_TRUE(water->GetChunk(i)->GetPartVisible(0));
}

TEST_F(WaterNodeTest, ChunksAreCentredOnTheEyeAndCulledBehindIt) {
    CFxNodeWater* water = Water();
    water->SetScale(100);
    water->SetChunkRadius(4);
    water->SetPosition(5, 7, 3);  // z is not used
    Gr::ICamera* camera = device->CreateCamera(scene->GetArea());
    // Eye at (1000, 0, 10) looking along -x.
    const float eye[3] = {1000, 0, 10}, at[3] = {0, 0, 10}, up[3] = {0, 0, 1};
    camera->SetPerspective(eye, at, up, 1.0f, 1.0f, 0.1f, 10000.0f);
    water->PrepareForCamera(camera);
    camera->Release();

    // Centre cell: trunc(950 / 100) = 9 and trunc(-50 / 100) = 0 (toward zero, not floor).
    auto chunk = [&](int x, int y) {
        // Chunks are stored row by row in y, starting from the lowest cell. The centre cell (9, 0)
        // is number 9 * 4 + 4 = 40, the middle of the 81.
        return static_cast<Gl::CGlModel*>(water->GetChunk(uint32_t(9 * (y + 4) + (x - 5))));
    };
    for (int y = -4; y <= 4; ++y)
        for (int x = 5; x <= 13; ++x) {
            const float* m = chunk(x, y)->GetTransform();
            const float X = float(x) * 100 + 5, Y = float(y) * 100 + 7;
            // Three rows of four, with the translation in the last column. Subtracting half the
            // side centres the chunk on (X, Y): cell (9, 4) has X = 905 and is moved by 855. The
            // last entry stays 0 although the node's z is 3.
            const float expected[12] = {1, 0, 0, X - 50, 0, 1, 0, Y - 50, 0, 0, 1, 0};
            for (int i = 0; i < 12; ++i) ASSERT_FLOAT_EQ(m[i], expected[i]) << x << "," << y;
        }
    struct Case {
        int x, y;
        bool visible;
    } cases[] = {
        {5, -4, true},    // in front, far off to the side
        {9, 4, true},     // in front (X = 905)
        {10, 0, true},    // behind (X = 1005) but 7.1 away
        {11, 1, true},    // behind, sqrt(105² + 107²) = 149.9 away
        {12, 0, false},   // behind, sqrt(205² + 7²) = 205.1 away
        {11, 2, false},   // behind, sqrt(105² + 207²) = 232.1 away
        {13, -4, false},  // behind and far
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunk(c.x, c.y)->GetPartVisible(0), c.visible) << c.x << "," << c.y;
    int shown = 0;
    for (uint32_t i = 0; i < 81; ++i) shown += water->GetChunk(i)->GetPartVisible(0);
    // Columns 5 to 9 (45 chunks) lie in front; behind, (10, -2..1) and (11, -1..1).
    EXPECT_EQ(shown, 45 + 4 + 3);
}

TEST_F(WaterNodeTest, DrawsAroundTheCameraWithItsNormalTexture) {
    CFxNodeWater* water = Water(5, NormalEffect());
    auto* m = static_cast<Gl::CGlMaterial*>(water->GetMaterial());
    EXPECT_EQ(m->GetTexture(kWaterNormalTextureToken), water->GetTexture());
    water->SetWind(0, 0);  // flat: every texel is straight up
    auto* camera = QM_NEW(CCamera, *scene, "eye");
    scene->GetRoot()->AddChild(camera);
    // Chunks fixed around the origin would reach just 1.5 * 4096 = 6144 units. They have to follow
    // the eye: the centre cell in x is trunc((-30000 - 2048) / 4096) = -7, which spans -30720 to
    // -26624 and so contains it.
    camera->SetPosition(-30000, 50000, 300);  // far from the origin, looking straight down
    // Advancing the root reaches the water node below it and builds the vertices and the normal
    // texture that the renders use.
    scene->GetRoot()->Advance(1, 0);

    auto render = [&] {
        device->Clear(Gr::CLEAR_COLOR | Gr::CLEAR_DEPTH, 0xFF000000);
        camera->Render(scene);
        return GrImagePtr(device->Screenshot());
    };
    auto shot = render();
    for (auto [x, y] : {std::pair{0u, 0u}, {W / 2, H / 2}, {W - 1, H - 1}})
        EXPECT_EQ(Pixel(shot.get(), x, y), 0xFF7F7FFFu) << x << "," << y;

    water->SetVisible(false);
    shot = render();
    EXPECT_EQ(Pixel(shot.get(), W / 2, H / 2), 0xFF000000u);
    water->SetVisible(true);
    // The test does not advance again after this, so the new chunks have to draw with the geometry
    // and texture built earlier.
    water->SetChunkRadius(2);  // new chunks join the area
    shot = render();
    EXPECT_EQ(Pixel(shot.get(), W / 2, H / 2), 0xFF7F7FFFu);
}

}  // namespace
