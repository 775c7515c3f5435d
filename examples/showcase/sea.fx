// The ocean of the water node: the node moves the vertices and writes the sea's normals into
// the texture "base" each frame. Reflects the sky's colours by the Fresnel term and catches
// the sun. The world is Z up here: the water lies in the XY plane.
shared float4x4 WorldViewProjection;
shared float4x4 World;
shared float3 CameraPosition;

float4 zenith = float4(0.1, 0.2, 0.5, 1);
float4 horizon = float4(0.9, 0.6, 0.4, 1);
float4 deep = float4(0.0, 0.06, 0.1, 1);
float4 sundir = float4(0, 0.8, 0.3, 1);  // towards the sun; w: its brightness

texture2D base;  // the node's normal texture
sampler2D normalSampler = sampler_state {
    Texture = <base>;
    AddressU = Wrap;
    AddressV = Wrap;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
};

struct VsOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float3 world : TEXCOORD1;
};

VsOut vs(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
    VsOut o;
    o.position = mul(position, WorldViewProjection);
    o.world = mul(position, World).xyz;
    o.uv = uv;
    return o;
}

float4 ps(float2 uv : TEXCOORD0, float3 world : TEXCOORD1) : COLOR {
    // Two scales of the same normals, so the tiling of the patch does not show.
    float3 n = tex2D(normalSampler, uv).xyz * 2 - 1;
    n += (tex2D(normalSampler, uv * 4.3).xyz * 2 - 1) * 0.5;
    n = normalize(float3(n.xy, n.z * 1.5));
    float3 eye = normalize(CameraPosition - world);
    float fresnel = 0.03 + 0.97 * pow(1 - saturate(dot(eye, n)), 5);
    float3 r = reflect(-eye, n);
    float3 sky = lerp(horizon.rgb, zenith.rgb, saturate(r.z * 2));
    float3 sunlight = pow(saturate(dot(r, normalize(sundir.xyz))), 200) * sundir.w * 8 * horizon.rgb;
    float3 colour = lerp(deep.rgb, sky, fresnel) + sunlight;
    // Into the haze of the horizon with distance.
    float haze = saturate(length(world.xy - CameraPosition.xy) / 90);
    return float4(lerp(colour, horizon.rgb, haze * haze), 1);
}

technique regular {
    pass p0 {
        CullMode = None;
        VertexShader = compile vs_3_0 vs();
        PixelShader = compile ps_3_0 ps();
    }
}
