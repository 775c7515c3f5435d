// The post-processing passes. Every pass reads the source surface through samplerSource and
// covers the destination with the unit quad (x to the right, y downward), or with the
// distortion grid for "distort".
//
// blurparms: (1 / source width, 1 / source height, z, w); z and w depend on the pass.
// amount: tint (contrast, 0, 0, saturation); tintparms: tint (r, g, b, tint amount);
// aft: distortion (amplitude, frequency, time, 0).
float4 amount = float4(1, 0, 0, 1);
float4 blurparms = float4(0, 0, 1, 1);
float4 tintparms = float4(0, 0, 0, 0);
float4 aft = float4(0, 0, 0, 0);

texture2D texsrc;
sampler2D samplerSource = sampler_state {
    Texture = <texsrc>;
    AddressU = Clamp;
    AddressV = Clamp;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Point;
};

static const float3 kLuminance = float3(0.2125, 0.7154, 0.0721);

struct VsOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

float4 ClipOf(float2 p) {
    return float4(2 * p.x - 1, 1 - 2 * p.y, 0, 1);
}

// Texel centres of the source under the destination's pixel centres.
VsOut vsCommon(float4 p : POSITION) {
    VsOut o;
    o.position = ClipOf(p.xy);
    o.uv = p.xy + 0.5 * blurparms.xy;
    return o;
}

// A quarter-size destination pixel covers 4 x 4 source texels; its centre lies two texels in.
VsOut vsDown(float4 p : POSITION) {
    VsOut o;
    o.position = ClipOf(p.xy);
    o.uv = p.xy + 2 * blurparms.xy;
    return o;
}

float Wave(float t) {
    return (sin(t) + 1) * 0.5;
}

// Three travelling waves (radial and the two diagonals) move the grid's vertices; the border
// stays in place.
VsOut vsDistort(float4 p : POSITION) {
    VsOut o;
    float2 u = p.xy;
    o.uv = u + 0.5 * blurparms.xy;
    float A = aft.x;
    float f = aft.y;
    float tau = aft.z;
    float dx = u.x - 0.5;
    float dy = u.y - 0.5;
    float d = sqrt(dx * dx + dy * dy);
    // The centre has no radial direction; the grid never hits it, a quad's corners never do.
    float2 radial = d > 0 ? float2(dx, dy) / d : float2(0, 0);
    float w1 = A * Wave(d * f + tau);
    float w2 = 1.41421 * A * Wave(1.41421 * (dx + dy) * f + tau);
    float w3 = A * Wave(1.41421 * (dy - dx) * f + tau);
    float2 D = float2(radial.x * w1 + w2 - 1.41421 * w3, radial.y * w1 + w2 + 1.41421 * w3);
    float e = min(10 * min(u.x, 1 - u.x), 1) * min(10 * min(u.y, 1 - u.y), 1);
    if (e < 0.001) e = 0;
    o.position = ClipOf(u + D * e / 3);
    return o;
}

float4 psCopy(float2 uv : TEXCOORD0) : COLOR {
    return tex2D(samplerSource, uv);
}

float4 psAdd(float2 uv : TEXCOORD0) : COLOR {
    float4 s = tex2D(samplerSource, uv);
    return s * s * blurparms.w;
}

float4 psModx(float2 uv : TEXCOORD0) : COLOR {
    return 0.5 + blurparms.w * (tex2D(samplerSource, uv) - 0.5);
}

float4 Average4(float2 uv) {
    float2 t = blurparms.xy;
    return 0.25 * (tex2D(samplerSource, uv + float2(-1, -1) * t) +
                   tex2D(samplerSource, uv + float2(1, -1) * t) +
                   tex2D(samplerSource, uv + float2(-1, 1) * t) +
                   tex2D(samplerSource, uv + float2(1, 1) * t));
}

float4 psDown(float2 uv : TEXCOORD0) : COLOR {
    return Average4(uv);
}

float4 psIDown(float2 uv : TEXCOORD0) : COLOR {
    float4 a = Average4(uv);
    return a.a * dot(a.rgb, kLuminance);
}

float4 Blur(float2 uv, float2 step) {
    return blurparms.z * (0.147914 * tex2D(samplerSource, uv - 2.24766 * step) +
                          0.487427 * tex2D(samplerSource, uv - 0.444672 * step) +
                          0.328026 * tex2D(samplerSource, uv + 1.33924 * step) +
                          0.0366328 * tex2D(samplerSource, uv + 3 * step));
}

float4 psBlurH(float2 uv : TEXCOORD0) : COLOR {
    return Blur(uv, float2(blurparms.w * blurparms.x, 0));
}

float4 psBlurV(float2 uv : TEXCOORD0) : COLOR {
    return Blur(uv, float2(0, blurparms.w * blurparms.y));
}

// Saturation and contrast, then the tint colour: screened over bright pixels, multiplied
// into dark ones.
float4 psTint(float2 uv : TEXCOORD0) : COLOR {
    float4 s = tex2D(samplerSource, uv);
    float y = dot(s.rgb, kLuminance);
    float3 p = y + amount.w * (s.rgb - y);
    float3 q = 0.5 + amount.x * (p - 0.5);
    float3 t = tintparms.rgb;
    float3 k = 1 - (1 - q) * (1 - t);
    float3 m = q * t;
    float3 b = k + (1 - y) * (m - k);
    return float4(q + tintparms.a * (b - q), s.a);
}

#define STATES CullMode = None; ZEnable = false; ZWriteEnable = false;
#define OPAQUE STATES AlphaBlendEnable = false;
#define PASS(vs, ps, states) \
    { pass P0 { states VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }

technique add PASS(vsCommon, psAdd, STATES AlphaBlendEnable = true; BlendOp = Add; SrcBlend = One; DestBlend = One;)
technique addsmooth PASS(vsCommon, psAdd, STATES AlphaBlendEnable = true; BlendOp = Add; SrcBlend = One; DestBlend = InvSrcColor;)
technique downsample PASS(vsDown, psDown, OPAQUE)
technique idownsample PASS(vsDown, psIDown, OPAQUE)
technique blurhorz PASS(vsCommon, psBlurH, OPAQUE)
technique blurvert PASS(vsCommon, psBlurV, OPAQUE)
technique copy PASS(vsCommon, psCopy, OPAQUE)
technique distort PASS(vsDistort, psCopy, OPAQUE)
technique modx PASS(vsCommon, psModx, STATES AlphaBlendEnable = true; BlendOp = Add; SrcBlend = DestColor; DestBlend = SrcColor;)
technique tint PASS(vsCommon, psTint, OPAQUE)
