// Particles of the particle flows. The node writes four vertices per particle, all at the
// particle's place, with its ramp colour and (corner u, corner v, size): the vertex shader
// spreads the corners out across the screen's axes, so every particle faces the camera.
shared float4x4 ViewProjection;
shared float4x4 View;
float QuelmothMaterial < string SortOrder = "Translucent"; > = 0;

struct VsOut {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 corner : TEXCOORD0;
};

VsOut vs(float3 position : POSITION, float4 colour : COLOR0, float3 corner : TEXCOORD0) {
    VsOut o;
    // The view's first two columns are the camera's right and up in the world.
    float3 right = float3(View._11, View._21, View._31);
    float3 up = float3(View._12, View._22, View._32);
    float3 p = position + (corner.x - 0.5) * corner.z * right + (corner.y - 0.5) * corner.z * up;
    o.position = mul(float4(p, 1), ViewProjection);
    o.colour = colour;
    o.corner = corner.xy * 2 - 1;
    return o;
}

float4 ps(float4 colour : COLOR0, float2 corner : TEXCOORD0) : COLOR {
    float glow = saturate(1 - dot(corner, corner));
    return float4(colour.rgb * colour.a * glow * glow, 1);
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
