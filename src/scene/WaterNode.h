// Water nodes: an animated ocean surface. One square patch of sea is simulated with a 64 x 64
// inverse FFT over a Phillips wave spectrum (heights, plus horizontal choppy displacement),
// turned into a 65 x 65 vertex grid with normals and a 64 x 64 normal texture, and drawn as a
// square grid of chunks centred on the camera; every chunk is a device model sharing the one
// dynamic geometry and the one material.
#pragma once

#include <cstdint>

#include "runtime/Array.h"
#include "scene/SceneNode.h"

namespace Gr {
class IGeometry;
class IMaterial;
class IModel;
class ITexture;
}  // namespace Gr

namespace NScene {

// The material texture that receives the normal texture.
constexpr uint32_t kWaterNormalTextureToken = 0x3000E13E;

// The simulation grid: cells per side, and vertices per side (the last row and column repeat
// the first, so the patch tiles).
constexpr uint32_t kWaterGrid = 64;
constexpr uint32_t kWaterVertexSide = kWaterGrid + 1;

// One vertex of the water geometry (32 bytes).
struct WaterVertex {
    float position[3];
    float normal[3];
    float uv[2];
};

class CFxNodeWater final : public CGeometryNode {
public:
    // Takes its own reference on the material. Without a device the node simulates but has
    // no geometry, chunks or texture.
    CFxNodeWater(CScene& scene, const char* name, Gr::IMaterial* material);

    // The plain advance, then the sea evolved and rebuilt unless time is the last one built.
    void Advance(float time, float elapsed) override;
    void SetVisible(bool visible) override;
    // Places the chunks around the eye and culls those behind it; children are not prepared.
    void PrepareForCamera(Gr::ICamera* camera) override;

    // The script's setters: amplitude as a multiple of the default, crest sharpness, chunks
    // per side 2r + 1 (r taken toward zero and clamped to 0..4), chunk size in world units,
    // wind velocity.
    void SetAmplitude(float amplitude);
    void SetChoppiness(float choppiness);
    void SetChunkRadius(float radius);
    void SetScale(float size);
    void SetWind(float x, float y);
    // The normal texture (no reference added; null without a device).
    Gr::ITexture* GetTexture() const { return texture_; }
    Gr::IMaterial* GetMaterial() const { return material_; }

    // The Phillips value P(k) for a wave vector under the given amplitude and wind.
    static float Phillips(float kx, float ky, float amplitude, float windX, float windY);

    float GetAmplitude() const { return sea_[kAmplitude]; }
    float GetChoppiness() const { return sea_[kChoppiness]; }
    const float* GetWind() const { return sea_ + kWind; }
    float GetScale() const { return chunkSize_; }
    uint32_t GetChunksPerSide() const { return chunkColumns_; }
    uint32_t GetChunkCount() const { return uint32_t(chunks_.Count()); }
    Gr::IModel* GetChunk(uint32_t i) const { return chunks_[i]; }
    Gr::IGeometry* GetGeometry() const { return geometry_; }
    float GetLastTime() const { return lastTime_; }
    // 64 x 64 complex values each, row-major, (real, imaginary): the initial spectrum, and the
    // height and displacement fields of the last evolution (after the transform and the sign
    // and choppiness scaling).
    const float* GetInitialSpectrum() const { return sea_ + kInitial; }
    const float* GetHeightField() const { return sea_ + kHeight; }
    const float* GetDisplacementX() const { return sea_ + kDisplaceX; }
    const float* GetDisplacementY() const { return sea_ + kDisplaceY; }

protected:
    ~CFxNodeWater() override;

private:
    // Offsets into the sea state.
    static constexpr uint32_t kCells = kWaterGrid * kWaterGrid;
    static constexpr uint32_t kAmplitude = 0, kWind = 1, kChoppiness = 3, kInitial = 4,
                              kHeight = kInitial + 2 * kCells, kDisplaceX = kHeight + 2 * kCells,
                              kDisplaceY = kDisplaceX + 2 * kCells,
                              kSeaFloats = kDisplaceY + 2 * kCells;

    void DrawInitialSpectrum();
    void Evolve(float time);
    void Rebuild(float time);
    void WriteNormalTexture(const WaterVertex* vertices);
    void MakeChunks(uint32_t perSide);
    // The look changed: the next advance rebuilds, whatever its time.
    void MarkStale();
    void ReleaseChunks();
    std::span<Gr::IModel* const> GetModels() const override {
        return {chunks_.Data(), chunks_.Count()};
    }

    uint32_t chunkRows_ = 3;
    uint32_t chunkColumns_ = 3;
    float lastTime_ = -1.0f;
    // Set with lastTime_ = -1, so that an advance to time -1 itself also rebuilds.
    bool stale_ = true;
    Gr::IGeometry* geometry_ = nullptr;
    Gr::IMaterial* material_ = nullptr;
    TArray<Gr::IModel*> chunks_{64};
    float chunkSize_ = 4096.0f;
    Gr::ITexture* texture_ = nullptr;
    float* sea_ = nullptr;
};

}  // namespace NScene
