// The serpent, bent along its path by the path deform node. The model is a straight body
// along its Y axis; the node hands over the path's knots ("spline"), a normal per knot carried
// along without twisting ("right"), (position on the path 0 to 1, knot count, 1 / length of
// the path, a running time) as "pathdef", and two twist angles as "pathrot". Each vertex
// finds its place on the path from its Y, and its X and Z across the path's frame there.
shared float4x4 ViewProjection;
shared float4x4 World;
shared float3 CameraPosition;

float4 spline[80];
float4 right[80];
float4 pathdef = float4(0, 2, 1, 0);
float4 pathrot = float4(0, 0, 0, 0);
float4 skin = float4(0.2, 1.0, 0.6, 1);

struct VsOut {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
    float3 world : TEXCOORD1;
    float2 uv : TEXCOORD2;
};

VsOut vs(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
    VsOut o;
    float count = pathdef.y;
    // The path is closed: run round it. Knots are evenly spaced, so a fraction of the length
    // is the same fraction of the knots.
    float u = frac(pathdef.x + position.y * pathdef.z);
    float f = u * (count - 1);
    int i = (int)min(floor(f), count - 2);
    float t = f - i;
    float3 p = lerp(spline[i].xyz, spline[i + 1].xyz, t);
    float3 tangent = normalize(spline[i + 1].xyz - spline[i].xyz);
    float3 side = normalize(lerp(right[i].xyz, right[i + 1].xyz, t));
    float3 up = cross(tangent, side);
    // Twist along the body, and swim: the body sways more towards its tail.
    float angle = pathrot.x + pathrot.y * position.y;
    float s = sin(angle), c = cos(angle);
    float2 across = float2(c * position.x - s * position.z, s * position.x + c * position.z);
    float2 nacross = float2(c * normal.x - s * normal.z, s * normal.x + c * normal.z);
    across.x += 0.25 * sin(pathdef.w * 6 + position.y * 2) * (0.5 - uv.y);
    float3 world = mul(float4(p + across.x * side + across.y * up, 1), World).xyz;
    o.position = mul(float4(world, 1), ViewProjection);
    o.normal = mul(float4(nacross.x * side + nacross.y * up, 0), World).xyz;
    o.world = world;
    o.uv = uv;
    return o;
}

float4 ps(float3 normal : TEXCOORD0, float3 world : TEXCOORD1, float2 uv : TEXCOORD2) : COLOR {
    float3 n = normalize(normal);
    float3 eye = normalize(CameraPosition - world);
    float scales = 0.6 + 0.4 * step(0.5, frac(uv.y * 40 + floor(uv.x * 8) * 0.5));
    float diffuse = 0.3 + 0.7 * saturate(dot(n, normalize(float3(0.3, 1, 0.5))));
    float rim = pow(1 - saturate(abs(dot(n, eye))), 3);
    return float4(skin.rgb * diffuse * scales + rim * float3(1, 0.9, 0.6) * skin.w, 1);
}

technique regular {
    pass p0 {
        CullMode = None;
        VertexShader = compile vs_3_0 vs();
        PixelShader = compile ps_3_0 ps();
    }
}
