# The render module (everything but drawing quads and the post-processing passes), run by
# quelmoth-player --script-test on a headless 64 x 48 back buffer.
import math
import os
import sys

sys.path.insert(0, os.environ["QM_SCRIPT_TEST_DIR"])
import checks
import demo
import demoMath
import render
import _scripttest as T

S = checks.Suite()
W, H = 64, 48

EFFECT = b"""shared float4x4 WorldViewProjection;texture2D base;
sampler2D samplerBase=sampler_state{Texture=<base>;AddressU=Wrap;AddressV=Wrap;MagFilter=Linear;MinFilter=Linear;MipFilter=Linear;};
float4 tint;
struct VsOut{float4 position:POSITION;float2 texCoord:TEXCOORD0;};
VsOut vs(float4 position:POSITION,float2 texCoord:TEXCOORD0){VsOut o;o.position=mul(position, WorldViewProjection);o.texCoord=texCoord;return o;}
float4 ps(float2 texCoord:TEXCOORD0):COLOR{return tex2D(samplerBase, texCoord)*tint;}
technique regular{pass p0{VertexShader=compile vs_2_0 vs();PixelShader=compile ps_2_0 ps();}}
technique wire{pass p0{VertexShader=compile vs_2_0 vs();PixelShader=compile ps_2_0 ps();}}
technique glow_hq{pass p0{VertexShader=compile vs_2_0 vs();PixelShader=compile ps_2_0 ps();}}
"""


class Viewer:
    """Sets a viewport inside render; the player must reset it afterwards."""
    def create(self):
        pass

    def render(self, time, elapsed):
        render.setViewport(0, 0, 0.5, 0.5)
        render.setScissorRect(0, 0, 0.25, 0.25)


demo.registerEffect(Viewer, "Viewer")

# What the Drawer effect does in its next render: a function of no arguments.
draw_calls = []
draw_errors = []


class Drawer:
    def create(self):
        pass

    def render(self, time, elapsed):
        for call in draw_calls:
            try:
                call()
            except BaseException as e:
                draw_errors.append(e)


demo.registerEffect(Drawer, "Drawer")


def argb(x, y):
    return T.pixel(x, y)


def clear_all(color):
    render.setViewport(0, 0, 1, 1)
    render.setScissorRect(0, 0, 1, 1)
    render.clear(render.CLEAR_COLOR_BUFFER | render.CLEAR_DEPTH_BUFFER, color)


def test_module():
    consts = [("POST_SURFACE_BACK_BUFFER", 0), ("POST_SURFACE_RT_QUARTER_A", 1), ("POST_SURFACE_RT_QUARTER_B", 2),
              ("POST_SURFACE_RT_SCREEN_A", 3), ("POST_SURFACE_RT_SCREEN_B", 4), ("CLEAR_COLOR_BUFFER", 1),
              ("CLEAR_DEPTH_BUFFER", 2)]
    S.equal([(n, getattr(render, n, None)) for n, _ in consts], consts, "the constants")
    S.equal(render.__doc__, "Render module.", "the module's documentation")
    for name, doc in [("Material", "Material objects"), ("Sh", "Sh objects"), ("Texture", "Texture objects"),
                      ("Image", "Image objects"), ("MatrixStack", "MatrixStack objects")]:
        t = getattr(render, name)
        S.equal((t.__module__ + "." + t.__name__, t.__doc__), ("render." + name, doc), name)
    S.raises(TypeError, None, render.Texture)
    S.raises(TypeError, None, render.Image)
    S.equal(render.setViewport.__doc__,
            "setViewport(x, y, width, height)\n\nSets the viewport.  Scales all rendering to fit in the rectangle.",
            "setViewport's documentation")
    # The signature lines name every argument the functions take.
    for f, doc in [(render.postBlurHorizontal, "postBlurHorizontal(source, dest, gain, radius)"),
                   (render.postBlurVertical, "postBlurVertical(source, dest, gain, radius)"),
                   (render.postDistort, "postDistort(source, dest, amplitude, frequency, time)")]:
        S.equal(f.__doc__, doc, doc)


def test_clear_and_viewport():
    clear_all((0, 0, 0, 1))
    render.clear(render.CLEAR_COLOR_BUFFER, (1, 0.5, 0, 1))
    S.equal(hex(argb(10, 10)), hex(0xFFFF7F00), "clear (1, 0.5, 0, 1): 255, 127, 0, 255")
    render.clear(render.CLEAR_COLOR_BUFFER, (2.0, 0.0039, 0.999, 0))
    S.equal(hex(argb(0, 0)), hex(0x00FE00FE), "components times 255, rounded down, low 8 bits")

    clear_all((0, 0, 0, 1))
    render.setViewport(0, 0, 1, 0.5)
    render.clear(render.CLEAR_COLOR_BUFFER, (0, 0, 1, 1))
    S.equal([hex(argb(5, y)) for y in (0, H // 2 - 1, H // 2, H - 1)],
            [hex(0xFF0000FF)] * 2 + [hex(0xFF000000)] * 2, "setViewport (0, 0, 1, 0.5) is the top half")

    clear_all((0, 0, 0, 1))
    render.setViewport(-0.5, 0, 2, 1)
    render.clear(render.CLEAR_COLOR_BUFFER, (0, 1, 0, 1))
    S.equal([hex(argb(x, 20)) for x in (0, W - 1)], [hex(0xFF00FF00)] * 2, "a viewport past the edges is clamped")

    clear_all((0, 0, 0, 1))
    render.setViewport(0.25, 0.5, 0.5, 0.25)
    render.clear(render.CLEAR_COLOR_BUFFER, (1, 1, 1, 1))
    inside = [(16, 24), (47, 35)]
    outside = [(15, 24), (48, 24), (16, 23), (16, 36)]
    S.equal([argb(x, y) for x, y in inside], [0xFFFFFFFF] * 2, "the viewport's pixels (W x, H y) ...")
    S.equal([argb(x, y) for x, y in outside], [0xFF000000] * 4, "... and nothing outside them")

    clear_all((0, 0, 0, 1))
    render.setScissorRect(0.5, 0, 0.5, 1)
    render.clear(render.CLEAR_COLOR_BUFFER, (1, 0, 0, 1))
    S.equal([hex(argb(x, 10)) for x in (31, 32)], [hex(0xFF000000), hex(0xFFFF0000)], "the scissor cuts the clear")

    e = T.createEffect("Viewer")
    T.render(e, 0.0, 0.0, 0.0)
    render.clear(render.CLEAR_COLOR_BUFFER, (0, 1, 1, 1))
    S.equal([hex(argb(x, y)) for x, y in ((0, 0), (W - 1, H - 1))], [hex(0xFF00FFFF)] * 2,
            "viewport and scissor are the whole target after render")
    render.setClipPlane((0, 0, 1, 0))
    render.resetClipPlane()
    S.raises(TypeError, None, render.setClipPlane, (0, 0, 1))
    S.raises(TypeError, None, render.setViewport, 0, 0, 1)
    S.raises(TypeError, None, render.clear, 1, (1, 1, 1))


def test_material():
    path = checks.scratch("look.fx", EFFECT)
    T.addResource("material", path)
    T.addResource("image", checks.scratch("white.png", checks.png(2, 2, (255, 255, 255, 255))))
    m = demo.findResource("look.fx")
    S.equal(type(m), render.Material, "a material resource gives a render.Material")
    techniques = m.getTechniques()
    S.equal(sorted(techniques), ["glow", "regular", "wire"], "the techniques; glow_hq comes back as glow")
    S.check(techniques.index("wire") < techniques.index("regular"), "in ascending token order")
    S.equal(m.setTechnique("glow"), None, "setTechnique")
    S.raises(TypeError, "Expected string.", m.setTechnique, 5)
    S.equal(m.setConstant("tint", 0.75), None, "setConstant with a float")
    S.equal(m.setConstant("tint", (1, 0, 0.5, 1)), None, "setConstant with four numbers")
    S.raises(TypeError, "setConstant does not accept type 'int'.", m.setConstant, "tint", 1)
    S.raises(TypeError, "setConstant does not accept type 'tuple'.", m.setConstant, "tint", (1, 0, 0))
    S.raises(TypeError, "setConstant tuple item 2 is not a float.", m.setConstant, "tint", (1, 0, "x", 1))
    S.equal(m.setTexture("base", demo.findResource("white.png")), None, "setTexture with an image")
    S.equal(m.setTexture("base", checks.scratch("other.png", checks.png(1, 1, (0, 0, 0, 255)))), None,
            "setTexture with a file name")
    S.raises(OSError, "Error loading texture 'missing.png'", m.setTexture, "base", "missing.png")
    S.raises(TypeError, "setTexture must be given a texture, filename, or image resource.", m.setTexture, "base", 3)

    own = render.Material(path)
    S.equal(sorted(own.getTechniques()), ["glow", "regular", "wire"], "render.Material from a file")
    S.raises(OSError, "Could not find material 'nowhere.fx'", render.Material, "nowhere.fx")
    missing = checks.scratch("missing_material_name.txt", b"")
    os.remove(missing)
    T.addResource("material", missing)
    fallback = demo.findResource("missing_material_name.txt")
    S.equal(fallback.getTechniques(), ["regular"], "an unreadable material file gives the built-in material")


def coeffs(sh):
    return sh.getCoeff()


def test_sh():
    sh6 = render.Sh(6)
    S.equal(len(sh6.getCoeff()), 108, "Sh(6) holds 108 coefficients")
    S.raises(RuntimeError, "Sh order must be <= 6", render.Sh, 7)
    sh = render.Sh(3)
    S.equal(sh.getCoeff(), [0.0] * 27, "a new Sh is zero")
    S.raises(RuntimeError, "setCoeff requires (9 * 3) coefficients for order 3 SH'.", sh.setCoeff, [1.0] * 26)
    S.raises(SystemError, None, sh.setCoeff, (1.0,) * 27)
    values = [float(i) for i in range(27)]
    sh.setCoeff(values)
    S.equal(sh.getCoeff(), values, "setCoeff and getCoeff: red, then green, then blue")
    sh.scale(0.5)
    S.equal(sh.getCoeff(), [v * 0.5 for v in values], "scale")
    other = render.Sh(2)
    other.assign(sh)
    S.equal(other.getCoeff(), sh.getCoeff(), "assign copies the order and the coefficients")
    S.raises(TypeError, "assign expected Sh not 'list'.", other.assign, [])
    S.raises(TypeError, "apply expected model not 'int'.", sh.apply, 3)
    S.raises(TypeError, "projectCubeMap expected imageResource not 'str'.", sh.projectCubeMap, "x.dds")
    sh.zero()
    S.equal(sh.getCoeff(), [0.0] * 27, "zero")

    # A white directional light from +z: Y00 and Y10 by the published constants, times the
    # scale that makes the exit radiance of a surface facing it 1 (pi / (1/4 + 1/2 + 5/16)).
    sh.addDirLight((0, 0, 2), (1, 0.5, 0))
    s = math.pi / (0.25 + 0.5 + 5.0 / 16.0)
    c = sh.getCoeff()
    S.near(c[0:9], [0.2820948 * s, 0, 0.4886025 * s, 0, 0, 0, 0.3153916 * 2 * s, 0, 0], "directional light, red", 1e-5)
    S.near(c[9:18], [x * 0.5 for x in c[0:9]], "green is half", 1e-6)
    S.near(c[18:27], [0.0] * 9, "blue is zero", 1e-7)

    turned = render.Sh(3)
    turned.addDirLight((0, 0, 1), (1, 1, 1))
    turned.rotate((1, 0, 0), 90)
    direct = render.Sh(3)
    direct.addDirLight((0, -1, 0), (1, 1, 1))
    S.near(turned.getCoeff(), direct.getCoeff(), "rotate 90 degrees about x takes +z to -y", 1e-5)

    hemi = render.Sh(3)
    hemi.addHemiLight((0, 0, 1), (1, 1, 1), (0, 0, 0))
    h = hemi.getCoeff()
    # Exit radiance towards +z: (pi * L00 * Y00 + 2 pi / 3 * L10 * Y10(+z)) / pi must be 1.
    S.near((math.pi * h[0] * 0.2820948 + 2 * math.pi / 3 * h[2] * 0.4886025) / math.pi, 1.0,
           "a white sky over a black ground gives exit radiance 1 facing up", 1e-5)
    S.near([h[1], h[3]] + h[4:9], [0.0] * 7, "a hemisphere light lies in bands 0 and 1", 1e-7)
    S.raises(TypeError, None, hemi.addHemiLight, (0, 0, 1), (1, 1, 1))


def dds_cube(size, faces):
    """An uncompressed 32-bit DDS cube map; faces: six (r, g, b, a) in +X, -X, +Y, -Y, +Z, -Z order."""
    import struct
    header = struct.pack("<4s7I44x", b"DDS ", 124, 0x100F, size, size, size * 4, 0, 1)
    pixel_format = struct.pack("<8I", 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    caps = struct.pack("<4I4x", 0x1008, 0xFE00, 0, 0)
    data = b"".join(bytes((b, g, r, a)) * (size * size) for r, g, b, a in faces)
    return header + pixel_format + caps + data


def test_project_cube_map():
    black = (0, 0, 0, 255)
    path = checks.scratch("sky.dds", dds_cube(16, [black, black, (255, 0, 0, 255), black, black, black]))
    T.addResource("image", path)
    sh = render.Sh(2)
    sh.projectCubeMap(demo.findResource("sky.dds"))
    c = sh.getCoeff()
    # Only the +Y face is lit (red): the mean over the sphere is 1/6, and the light comes from +y,
    # where Y1-1 = -0.4886 y is negative.
    S.near(c[0], 0.2820948 * 4 * math.pi / 6, "the constant term of one lit face", 1e-3)
    S.check(c[1] < -0.1, "the light comes from +y: %r" % c[1])
    S.near([c[2], c[3]], [0.0, 0.0], "nothing along x and z", 1e-4)
    S.near(c[4:], [0.0] * 8, "green and blue are dark", 1e-6)
    flat = render.Sh(2)
    flat.projectCubeMap(demo.findResource("white.png"))
    S.equal(flat.getCoeff(), [0.0] * 12, "a picture that is no cube map changes nothing")


def rgb(pixel):
    return pixel & 0xFFFFFF


def draw(*calls):
    """Runs the calls inside a script effect's render; returns what they raised."""
    draw_calls[:] = calls
    draw_errors[:] = []
    e = T.createEffect("Drawer")
    T.render(e, 0.0, 0.0, 0.0, W / H)
    T.releaseEffect(e)
    return list(draw_errors)


def test_draw_quad():
    T.addResource("image", checks.scratch("halves.png", checks.png(2, 1, (255, 255, 255, 255))))
    # Four texels along x: red, red, green, green.
    stripes = checks.png(4, 1, (255, 0, 0, 255))
    import zlib, struct
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    row = b"\0" + bytes((255, 0, 0, 255)) * 2 + bytes((0, 255, 0, 255)) * 2
    stripes = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 1, 8, 6, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(row)) + chunk(b"IEND", b""))
    T.addResource("image", checks.scratch("stripes.png", stripes))
    white = render.Material(checks.scratch("plain.fx", EFFECT))
    white.setTechnique("regular")
    white.setConstant("tint", (1, 1, 1, 1))
    white.setTexture("base", demo.findResource("halves.png"))
    striped = render.Material(checks.scratch("plain2.fx", EFFECT))
    striped.setConstant("tint", (1, 1, 1, 1))
    striped.setTexture("base", demo.findResource("stripes.png"))

    S.raises(RuntimeError, "drawQuad can only be called from render!", render.drawQuad, 0, 0, 1, 1, white)
    errors = draw(lambda: render.drawQuad(0, 0, 1, 1, 5))
    S.equal([str(e) for e in errors], ["drawQuad: Expected material object not 'int'"], "drawQuad wants a Material")

    aspect = W / H
    clear_all((0, 0, 0, 1))
    S.equal(draw(lambda: render.drawQuad(0, 0, 1, 1 / aspect, white)), [], "drawQuad in render")
    corners = [(0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1), (W // 2, H // 2)]
    S.equal([hex(rgb(argb(x, y))) for x, y in corners], [hex(0xFFFFFF)] * 5, "(0, 0, 1, 1 / aspect) covers the target")

    clear_all((0, 0, 0, 1))
    draw(lambda: render.drawQuad(0, 1, 0.1, 0.1, white))
    # Half sizes of 0.1 half widths: 3.2 pixels around (32, 0).
    S.equal([rgb(argb(x, 1)) for x in (30, 33)], [0xFFFFFF] * 2, "centred on the top edge")
    S.equal([rgb(argb(x, y)) for x, y in ((27, 1), (37, 1), (32, 5))], [0] * 3, "a small square there")

    clear_all((0, 0, 0, 1))
    draw(lambda: render.drawQuad(0, 0, 0.5, 0.1, striped, 90))
    # The quad's +x end (green) turns to the top: 90 degrees counter-clockwise.
    S.equal([hex(rgb(argb(32, y))) for y in (16, 32)], [hex(0x00FF00), hex(0xFF0000)], "angle 90 turns counter-clockwise")
    S.equal([rgb(argb(x, 24)) for x in (20, 44)], [0, 0], "the turned quad is narrow")

    clear_all((0, 0, 0, 1))
    draw(lambda: render.setViewport(0.5, 0, 0.5, 1), lambda: render.drawQuad(0, 0, 1, 1 / aspect, white))
    S.equal([rgb(argb(x, 24)) for x in (31, 32)], [0, 0xFFFFFF], "drawQuad fills the viewport")


def test_post():
    T.frame()
    S.equal(T.currentTarget(), render.POST_SURFACE_RT_SCREEN_A, "frames draw into surface 3")
    render.clear(render.CLEAR_COLOR_BUFFER, (1, 0, 0, 1))
    render.postSetTarget(render.POST_SURFACE_RT_SCREEN_B)
    render.clear(render.CLEAR_COLOR_BUFFER, (0, 0, 1, 1))
    S.equal(T.currentTarget(), 4, "postSetTarget")
    S.equal([hex(T.pixel(5, 5, s)) for s in (3, 4)], [hex(0xFFFF0000), hex(0xFF0000FF)], "two screen surfaces")

    render.postCopy(3, 1)
    S.equal(T.currentTarget(), 1, "a pass leaves its destination as the target")
    S.equal(hex(T.pixel(2, 2, 1)), hex(0xFFFF0000), "postCopy into the quarter surface")
    tex = render.postGetSurface(1)
    S.equal(type(tex), render.Texture, "postGetSurface gives a Texture")

    render.postSetTarget(0)
    render.clear(render.CLEAR_COLOR_BUFFER, (0, 0, 0, 1))
    render.postCopy(render.POST_SURFACE_RT_QUARTER_A, render.POST_SURFACE_BACK_BUFFER)
    S.equal(rgb(T.pixel(31, 23)), 0xFF0000, "the quarter picture in the middle of the back buffer")
    S.equal([rgb(T.pixel(x, y)) for x, y in ((23, 23), (40, 23), (31, 17), (31, 30))], [0] * 4,
            "at a quarter of the size")

    render.postSwapScreens()
    S.equal([hex(T.pixel(5, 5, s)) for s in (3, 4)], [hex(0xFF0000FF), hex(0xFFFF0000)], "postSwapScreens")
    render.postSwapScreens()

    render.postSetTarget(2)
    render.clear(render.CLEAR_COLOR_BUFFER, (0.5, 0.5, 0.5, 1))
    render.postAdd(1, 2, 1.0)
    S.equal(rgb(T.pixel(2, 2, 2)) >> 16, 0xFF, "postAdd adds the source (red) to the destination")
    render.postBlurHorizontal(1, 2, 0, 1)
    S.equal(rgb(T.pixel(2, 2, 2)), 0, "a blur with gain 0 gives black")
    render.postDistort(1, 2, 0.0, 1.0, 0.0)
    S.equal(hex(T.pixel(2, 2, 2)), hex(0xFFFF0000), "postDistort with amplitude 0 copies")
    S.raises(TypeError, "Expected material not 'int'.", render.postRender, 3)
    S.raises(TypeError, "postBlurVertical() takes exactly 4 arguments (3 given)", render.postBlurVertical, 1, 2, 1)
    S.raises(TypeError, None, render.postDistort, 0.1, 1.0, 0.0)
    render.postSetTarget(0)


def bilinear(picture, width, height, u, v):
    """Samples a picture (rows of channel values) as the post material does: bilinear, clamped."""
    x, y = u * width - 0.5, v * height - 0.5
    i, j = math.floor(x), math.floor(y)
    fx, fy = x - i, y - j
    def at(a, b):
        return picture[min(max(b, 0), height - 1)][min(max(a, 0), width - 1)]
    return ((1 - fy) * ((1 - fx) * at(i, j) + fx * at(i + 1, j))
            + fy * ((1 - fx) * at(i, j + 1) + fx * at(i + 1, j + 1)))


def quantise(picture):
    """What an 8-bit render target keeps of a pass's result."""
    return [[min(255, round(c * 255)) / 255 for c in row] for row in picture]


def test_glow_chain():
    """A white block on black through the usual glow: downsample, blur both ways, add back.
    The expected picture follows the shaders' arithmetic: pixel i of a pass reads the source at
    i / dest size plus the offsets of its technique, in units of the source's texels."""
    T.frame()
    clear_all((0, 0, 0, 1))
    render.setScissorRect(0.375, 1 / 3, 0.25, 1 / 3)  # pixels 24..39 by 16..31
    render.clear(render.CLEAR_COLOR_BUFFER, (1, 1, 1, 1))
    render.setScissorRect(0, 0, 1, 1)
    screen = [[1.0 if 24 <= x < 40 and 16 <= y < 32 else 0.0 for x in range(W)] for y in range(H)]
    S.equal([rgb(T.pixel(x, 20, 3)) for x in (23, 24, 39, 40)], [0, 0xFFFFFF, 0xFFFFFF, 0], "the block")
    QW, QH, radius = W // 4, H // 4, 1.5

    render.postDownSample(3, 1)
    quarter = quantise([[sum(bilinear(screen, W, H, (4 * i + 2 + dx) / W, (4 * j + 2 + dy) / H)
                             for dx in (-1, 1) for dy in (-1, 1)) / 4
                         for i in range(QW)] for j in range(QH)])
    taps = [(-2.24766, 0.147914), (-0.444672, 0.487427), (1.33924, 0.328026), (3, 0.0366328)]
    render.postBlurHorizontal(1, 2, 1.0, radius)
    across = quantise([[sum(w * bilinear(quarter, QW, QH, (i + 0.5 + k * radius) / QW, (j + 0.5) / QH)
                            for k, w in taps) for i in range(QW)] for j in range(QH)])
    render.postBlurVertical(2, 1, 1.0, radius)
    blurred = quantise([[sum(w * bilinear(across, QW, QH, (i + 0.5) / QW, (j + 0.5 + k * radius) / QH)
                             for k, w in taps) for i in range(QW)] for j in range(QH)])
    amount = 0.75
    render.postAdd(1, 3, amount)
    worst = 0
    for y in range(H):
        for x in range(W):
            g = bilinear(blurred, QW, QH, x / W + 0.5 / QW, y / H + 0.5 / QH)
            want = min(1.0, screen[y][x] + g * g * amount) * 255
            got = (T.pixel(x, y, 3) >> 8) & 0xFF
            worst = max(worst, abs(got - want))
    S.check(worst <= 3, "the glow matches the shaders' arithmetic within 3/255 (worst %.2f)" % worst)
    halo = (T.pixel(20, 24, 3) >> 8) & 0xFF
    S.check(halo > 0, "light spills beyond the block (%d at 4 pixels out)" % halo)


def test_matrix_stack():
    s = render.MatrixStack()
    S.equal(str(s.top()), "((1, 0, 0), (0, 1, 0), (0, 0, 1), (0, 0, 0))", "a new stack holds the identity")
    s.translate(1, 2, 3)
    S.equal(str(s.top()), "((1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 2, 3))", "translate")
    s.push()
    s.scale(2, 2, 2)
    p = demoMath.mul((1, 1, 1), s.top())
    S.near((p.x, p.y, p.z), (4.0, 6.0, 8.0), "scale applies after the translation")
    s.pop()
    p = demoMath.mul((1, 1, 1), s.top())
    S.near((p.x, p.y, p.z), (2.0, 3.0, 4.0), "pop brings the earlier top back")
    s.identity()
    s.translate(1, 0, 0)
    s.rotate(0, 0, 1, math.pi / 2)
    p = demoMath.mul((0, 0, 0), s.top())
    S.near((p.x, p.y, p.z), (0.0, 1.0, 0.0), "rotate (radians) applies after the translation")
    S.raises(TypeError, "rotate() takes exactly 4 arguments (3 given)", s.rotate, 0, 0, 1)


def run():
    for test in [test_module, test_clear_and_viewport, test_material, test_sh, test_project_cube_map,
                 test_draw_quad, test_post, test_glow_chain, test_matrix_stack]:
        try:
            test()
        except BaseException as e:
            import traceback
            traceback.print_exc()
            S.check(False, "%s raised %r" % (test.__name__, e))
    return S.finish()
