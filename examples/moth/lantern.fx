// The lantern of the example scene: the moth picture on warm paper, lit from above and
// glowing from inside.
shared float4x4 WorldViewProjection;
shared float4x4 World;

float4 paper = float4(1.0, 0.78, 0.45, 1);
float3 lightDirection = float3(0.3, 0.9, 0.3);

texture2D base;
sampler2D baseSampler = sampler_state {
    Texture = <base>;
    AddressU = Clamp;
    AddressV = Clamp;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
};

struct VsOut {
    float4 position : POSITION;
    float3 normal : TEXCOORD1;
    float2 uv : TEXCOORD0;
};

VsOut vs(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
    VsOut o;
    o.position = mul(position, WorldViewProjection);
    o.normal = mul(float4(normal, 0), World).xyz;
    o.uv = uv;
    return o;
}

float4 ps(float3 normal : TEXCOORD1, float2 uv : TEXCOORD0) : COLOR {
    float light = 0.55 + 0.45 * saturate(dot(normalize(normal), normalize(lightDirection)));
    float4 picture = tex2D(baseSampler, uv);
    float3 colour = lerp(paper.rgb, picture.rgb, picture.a) * light;
    return float4(colour, 1);
}

technique regular {
    pass p0 {
        CullMode = None;
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 ps();
    }
}
