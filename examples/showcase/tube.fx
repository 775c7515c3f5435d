// The tubes that the spline grow node sweeps along splines. Each tube's vertices carry its
// colour (setColor) and run their texture coordinate's v from 0 at the root to 1 at the tip:
// a band of light runs up the tube on every beat ("pulse": how far it has run, 0 to 1).
shared float4x4 WorldViewProjection;
shared float4x4 World;
shared float3 CameraPosition;

float pulse = 0;
float4 light = float4(0.3, 0.9, 0.4, 0);

struct VsOut {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float3 normal : TEXCOORD0;
    float3 world : TEXCOORD1;
    float along : TEXCOORD2;
};

VsOut vs(float4 position : POSITION, float4 colour : COLOR0, float3 normal : NORMAL,
         float2 uv : TEXCOORD0) {
    VsOut o;
    o.position = mul(position, WorldViewProjection);
    o.colour = colour;
    o.normal = mul(float4(normal, 0), World).xyz;
    o.world = mul(position, World).xyz;
    o.along = uv.y;
    return o;
}

float4 ps(float4 colour : COLOR0, float3 normal : TEXCOORD0, float3 world : TEXCOORD1,
          float along : TEXCOORD2) : COLOR {
    float3 n = normalize(normal);
    float3 eye = normalize(CameraPosition - world);
    float diffuse = 0.25 + 0.75 * saturate(dot(n, normalize(light.xyz)));
    float rim = pow(1 - saturate(abs(dot(n, eye))), 2);
    float band = exp(-abs(along - pulse) * 30);
    return float4(colour.rgb * (diffuse + rim) + band * 2 * colour.rgb, 1);
}

technique regular {
    pass p0 {
        CullMode = None;
        VertexShader = compile vs_3_0 vs();
        PixelShader = compile ps_3_0 ps();
    }
}
