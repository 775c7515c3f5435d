// One colour laid over the whole picture with postRender, blended by its alpha: the flash at
// each section change and the fade at the end.
float4 blurparms;  // set by postRender; unused
float4 colour = float4(1, 1, 1, 0);

float4 vs(float4 position : POSITION) : POSITION {
    return float4(position.xy * 2 - 1, 0, 1);
}

float4 ps() : COLOR {
    return colour;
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
