/*
 * Holds two effect sources as adjacent literals that join into one line each, so a // comment
 * inside the effect text would swallow the rest of it.
 */
#include "gr/BuiltinShaders.h"

namespace Gr {

// The position is multiplied as a row vector, so WorldViewProjection must carry its translation in
// the last row. The default modelclr of ones leaves vertex colours unchanged.
const char kVertexColorEffect[] =
    "shared float4x4 WorldViewProjection;float4 modelclr = float4(1,1,1,1);"
    "struct VsOut{float4 position:POSITION;float4 color:COLOR0;};"
    "VsOut vs(float4 position:POSITION,float4 color:COLOR0){VsOut o;"
    "o.position=mul(position, WorldViewProjection);o.color=color * modelclr;return o;}"
    "float4 ps(float4 color:COLOR0):COLOR{return color;}"
    "technique regular{pass p0{CullMode=None;AlphaBlendEnable=true;SrcBlend=SrcAlpha;"
    "DestBlend=InvSrcAlpha;BlendOp=Add;FillMode=Wireframe;ZWriteEnable=false;"
    "VertexShader=compile vs_2_0 vs();PixelShader=compile ps_2_0 ps();}}";

// The pass names only its shaders and, unlike the one above, asks for no blend, cull or depth
// state.
const char kTexturedEffect[] =
    "shared float4x4 WorldViewProjection;texture2D base;"
    "sampler2D samplerBase=sampler_state{Texture=<base>;AddressU=Wrap;AddressV=Wrap;"
    "MagFilter=Linear;MinFilter=Linear;MipFilter=Linear;};"
    "struct VsOut{float4 position:POSITION;float2 texCoord:TEXCOORD0;};"
    "VsOut vs(float4 position:POSITION,float2 texCoord:TEXCOORD0){VsOut o;"
    "o.position=mul(position, WorldViewProjection);o.texCoord=texCoord;return o;}"
    "float4 ps(float2 texCoord:TEXCOORD0):COLOR{return tex2D(samplerBase, texCoord);}"
    "technique regular{pass p0{VertexShader=compile vs_2_0 vs();"
    "PixelShader=compile ps_2_0 ps();}}";

}  // namespace Gr
