// The sky behind the ocean, drawn over the whole picture with postRender: a gradient from
// the horizon to the zenith and a sun. The script gives it the same colours it lights the
// crystal with, so sky and lighting change together with the music.
float4 blurparms;  // set by postRender; unused
float4 zenith = float4(0.1, 0.2, 0.5, 1);
float4 horizon = float4(0.9, 0.6, 0.4, 1);
float4 sun = float4(0.5, 0.35, 1, 1);  // x, y on the screen (0 to 1, up), brightness, size

struct VsOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

VsOut vs(float4 position : POSITION) {
    VsOut o;
    o.position = float4(position.xy * 2 - 1, 0, 1);
    o.uv = position.xy;
    return o;
}

float4 ps(float2 uv : TEXCOORD0) : COLOR {
    float3 colour = lerp(horizon.rgb, zenith.rgb, pow(saturate(uv.y * 1.4 - 0.3), 0.7));
    // The sun: a hard disc in a wide halo, wider as it brightens on the beat.
    float2 d = (uv - sun.xy) * float2(1.78, 1);
    float r = length(d);
    colour += sun.z * (smoothstep(0.05 * sun.w, 0.045 * sun.w, r) * 2 + 0.4 * exp(-r * 6 / sun.w)) *
              horizon.rgb;
    return float4(colour, 1);
}

technique regular {
    pass p0 {
        CullMode = None;
        ZEnable = false;
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 ps();
    }
}
