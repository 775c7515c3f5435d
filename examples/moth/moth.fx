// The moth's own material: its picture, tinted and faded, drawn over what is already there.
shared float4x4 WorldViewProjection;

float4 tint = float4(1, 1, 1, 1);
float QuelmothMaterial < string SortOrder = "Translucent"; > = 0;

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
    float2 uv : TEXCOORD0;
};

VsOut vs(float4 position : POSITION, float2 uv : TEXCOORD0) {
    VsOut o;
    o.position = mul(position, WorldViewProjection);
    o.uv = uv;
    return o;
}

float4 ps(float2 uv : TEXCOORD0) : COLOR {
    return tex2D(baseSampler, uv) * tint;
}

// Additive: the moth glows into the dusk.
float4 psGlow(float2 uv : TEXCOORD0) : COLOR {
    float4 c = tex2D(baseSampler, uv) * tint;
    return float4(c.rgb * c.a, 1);
}

technique regular {
    pass p0 {
        CullMode = None;
        ZEnable = false;
        AlphaBlendEnable = true;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 ps();
    }
}

technique glow_add {
    pass p0 {
        CullMode = None;
        ZEnable = false;
        AlphaBlendEnable = true;
        SrcBlend = One;
        DestBlend = One;
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 psGlow();
    }
}
