// The crystal over the sea, lit only by spherical harmonics. Its scene record carries transfer
// data for an "ambient cube": the light arriving from the model's +X, -X, +Y, -Y, +Z and -Z.
// Whenever the crystal turns, or the script applies new lighting, the engine dots the
// lighting with that data and writes the results here (prt: the average light, prtb to prtf:
// the six directions, red, then green, then blue). The shader blends them by the normal.
shared float4x4 WorldViewProjection;
shared float4x4 World;
shared float3 CameraPosition;

float4 prt;
float4 prtb;
float4 prtc;
float4 prtd;
float4 prte;
float4 prtf;
float4 prtg;

struct VsOut {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;  // the model's own frame: the lighting comes in that frame
    float3 world : TEXCOORD1;
    float3 worldNormal : TEXCOORD2;
};

VsOut vs(float4 position : POSITION, float3 normal : NORMAL) {
    VsOut o;
    o.position = mul(position, WorldViewProjection);
    o.normal = normal;
    o.world = mul(position, World).xyz;
    o.worldNormal = mul(float4(normal, 0), World).xyz;
    return o;
}

float3 cube(float3 n) {
    float3 w = n * n;
    float3 red = float3(n.x > 0 ? prtb.x : prtb.y, n.y > 0 ? prtb.z : prtb.w, n.z > 0 ? prtc.x : prtc.y);
    float3 green = float3(n.x > 0 ? prtc.z : prtc.w, n.y > 0 ? prtd.x : prtd.y, n.z > 0 ? prtd.z : prtd.w);
    float3 blue = float3(n.x > 0 ? prte.x : prte.y, n.y > 0 ? prte.z : prte.w, n.z > 0 ? prtf.x : prtf.y);
    return float3(dot(w, red), dot(w, green), dot(w, blue));
}

float4 ps(float3 normal : TEXCOORD0, float3 world : TEXCOORD1, float3 worldNormal : TEXCOORD2) : COLOR {
    float3 n = normalize(normal);
    float3 eye = normalize(CameraPosition - world);
    float rim = pow(1 - saturate(abs(dot(eye, normalize(worldNormal)))), 3);
    float3 colour = cube(n) * 0.85 + prt.rgb * 0.3 + rim * prt.rgb * 1.5;
    return float4(colour, 1);
}

technique regular {
    pass p0 {
        CullMode = None;
        VertexShader = compile vs_3_0 vs();
        PixelShader = compile ps_3_0 ps();
    }
}
