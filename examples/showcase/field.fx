// The particle field: a static cloud of specks in clumps that never moves on the processor.
// Each speck's vertices carry its centre, a random vector and spin, and a random value; here
// they drift and turn about the vertical axis, and take their colour from the ramp picture
// "base" (ramp.png) by their random value, the ramp sliding along with "phase".
shared float4x4 ViewProjection;
shared float4x4 View;
float QuelmothMaterial < string SortOrder = "Translucent"; > = 0;

float4 field = float4(9, 0, 0.06, 1);  // extent, time, speck size, brightness
float phase = 0;

texture2D base;
sampler2D rampSampler = sampler_state {
    Texture = <base>;
    AddressU = Wrap;
    AddressV = Clamp;
    MinFilter = Linear;
    MagFilter = Linear;
};

struct VsOut {
    float4 position : POSITION;
    float2 corner : TEXCOORD0;
    float random : TEXCOORD1;
};

VsOut vs(float3 centre : POSITION, float4 drift : NORMAL, float4 corner : TEXCOORD0) {
    VsOut o;
    float angle = field.y * drift.w;
    float s = sin(angle), c = cos(angle);
    float3 p = float3(c * centre.x - s * centre.z, centre.y, s * centre.x + c * centre.z);
    p = p * field.x + drift.xyz * 300 * sin(field.y * 0.7 + corner.z * 6.28);
    float size = field.z * (0.5 + corner.z);
    float3 right = float3(View._11, View._21, View._31);
    float3 up = float3(View._12, View._22, View._32);
    p += (corner.x - 0.5) * size * right + (corner.y - 0.5) * size * up;
    o.position = mul(float4(p, 1), ViewProjection);
    o.corner = corner.xy * 2 - 1;
    o.random = corner.z;
    return o;
}

float4 ps(float2 corner : TEXCOORD0, float random : TEXCOORD1) : COLOR {
    float3 colour = tex2D(rampSampler, float2(random + phase, 0.5)).rgb;
    float glow = saturate(1 - dot(corner, corner));
    return float4(colour * glow * field.w, 1);
}

technique regular {
    pass p0 {
        CullMode = None;
        ZWriteEnable = false;
        AlphaBlendEnable = true;
        SrcBlend = One;
        DestBlend = One;
        VertexShader = compile vs_3_0 vs();
        PixelShader = compile ps_3_0 ps();
    }
}
