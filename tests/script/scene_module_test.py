# The scene module, run by quelmoth-player --script-test on a headless 64 x 48 back buffer.
# The scene file is written here with a writer of its own, so the reader is checked against
# an independent layout.
import math
import os
import struct
import sys

sys.path.insert(0, os.environ["QM_SCRIPT_TEST_DIR"])
# The example's scene writer: records appended one after another, an independent layout.
sys.path.insert(0, os.path.join(os.environ["QM_SCRIPT_TEST_DIR"], "..", "..", "examples", "moth"))
import checks
from make_scene import SceneFile
import demo
import demoMath
import render
import scene
import _scripttest as T

S = checks.Suite()
W, H = 64, 48


def write_city():
    f = SceneFile()
    red = f.texture("red.png")
    paint = f.material("Paint", "paint.fx", [0])
    # A unit square (half-size 1) with texture coordinates.
    quad = f.mesh(0x0101, [-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0], 4,
                  [0, 1, 2, 0, 2, 3], 0)
    camera = f.node(0, "Camera01", f.curve([0, 2], [0, 0, 10, 0, 0, 5]))
    struct.pack_into("<ff", f.b, camera + 29, 0.5, 100)
    f.rel(camera + 37, f.curve([0], [0.8]))
    box = f.node(2, "Box", f.curve([0, 1], [-2, 0, 0, 2, 0, 0]))
    f.u32(box + 29, 1)
    f.rel(box + 33, f.alloc(4))  # mesh 0
    path = f.node(14, "Path")
    splines = []
    for closed, knots in ((1, [0, 0, 0, 1, 0, 0, 0, 1, 0]), (0, [5, 5, 5, 6, 6, 6])):
        k = f.floats(knots)
        s = f.alloc(8)
        struct.pack_into("<HH", f.b, s, closed, len(knots) // 3)
        f.rel(s + 4, k)
        splines.append(s)
    f.u32(path + 29, 2)
    f.rel(path + 33, f.table(splines))
    root = f.node(7, "Scene Root")
    f.children(root, [camera, box, path])
    f.finish([quad], [red], [paint], root)
    return bytes(f.b)


PAINT = b"""shared float4x4 WorldViewProjection;texture2D base;
sampler2D s=sampler_state{Texture=<base>;MagFilter=Point;MinFilter=Point;};
struct VsOut{float4 position:POSITION;float2 t:TEXCOORD0;};
VsOut vs(float4 position:POSITION,float2 t:TEXCOORD0){VsOut o;o.position=mul(position, WorldViewProjection);o.t=t;return o;}
float4 ps(float2 t:TEXCOORD0):COLOR{return tex2D(s,t);}
technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();PixelShader=compile ps_2_0 ps();}}
"""

calls = []
errors = []


class Drawer:
    def create(self):
        pass

    def render(self, time, elapsed):
        for call in calls:
            try:
                call()
            except BaseException as e:
                errors.append(e)


demo.registerEffect(Drawer, "Drawer")


def draw(*functions):
    calls[:] = functions
    errors[:] = []
    e = T.createEffect("Drawer")
    T.render(e, 0.0, 0.0, 0.0, W / H)
    T.releaseEffect(e)
    return list(errors)


def load():
    checks.scratch("red.png", checks.png(2, 2, (255, 0, 0, 255)))
    checks.scratch("paint.fx", PAINT)
    T.addResource("scene", checks.scratch("city.ds2", write_city()))
    return demo.findResource("city.ds2")


def test_module():
    S.equal(scene.__doc__, "Scene module.", "the module's documentation")
    for name, doc in [("SceneResource", "Scene resource objects"), ("MaterialData", "Scene material data"),
                      ("NodeData", "Scene node data"), ("ModelData", "Scene model data"),
                      ("SplinesData", "Scene splines data"), ("SplineData", "Scene spline data"),
                      ("Scene", "Scene objects"), ("Camera", "Camera objects"), ("Model", "Model objects"),
                      ("ParticleField", "ParticleField object"), ("ParticleFlow", "ParticleFlow object"),
                      ("PathDeform", "PathDeform object"), ("SplineGrow", "SplineGrow object"),
                      ("Water", "Water object")]:
        t = getattr(scene, name)
        S.equal((t.__module__ + "." + t.__name__, t.__doc__), ("scene." + name, doc), name)
    S.equal(scene.NodeData.getTransform.__doc__,
            "getTransform(time)\n\nGets the float4x3 transform of the node at specified time", "a method's text")


def test_data(r):
    S.equal(type(r).__name__, "SceneResource", "findResource gives the scene resource")
    S.check(r.getFilename().endswith("city.ds2"), "getFilename")
    root = r.getRoot()
    S.equal((root.getName(), root.getType(), root.getChildCount()), ("Scene Root", "Transform", 3), "the root")
    S.raises(RuntimeError, "Bad child index for node 'Scene Root'.", root.getChild, 3)
    S.equal(root.getChild(1).getName(), "Box", "getChild")
    S.equal(r.getNode("Scene Root"), None, "the root is not searched by name")

    cam = r.getNode("CAMERA01")
    S.equal((cam.getName(), cam.getType()), ("Camera01", "Camera"), "a node found without letter case")
    S.near(cam.getPosition(1.0), (0.0, 0.0, 7.5), "the position halfway between two keys")
    S.near(cam.getPosition(-3.0), (0.0, 0.0, 10.0), "the first key before it")
    S.equal(cam.getRotation(0.0), (0.0, 0.0, 0.0, 1.0), "no rotation curve")
    S.equal(cam.getScale(0.0), 1.0, "no scale curve")
    m = cam.getTransform(2.0)
    S.equal(type(m).__name__, "float4x3", "getTransform gives a float4x3")
    p = demoMath.mul((1, 0, 0), m)
    S.near((p.x, p.y, p.z), (1.0, 0.0, 5.0), "the transform places points at the node")
    S.raises(SystemError, None, cam.asModel)
    S.equal(cam.asSplines(), None, "asSplines of a camera")

    box = r.getNode("box").asModel()
    S.equal(type(box).__name__, "ModelData", "asModel")
    S.equal(box.getMaterial().getName(), "Paint", "the model's material")
    S.equal(r.getMaterial("PAINT").getName(), "Paint", "getMaterial by name")
    S.equal(r.getMaterial("Wood"), None, "an unknown material")

    path = r.getNode("Path").asSplines()
    S.equal(path.getCount(), 2, "getCount")
    S.raises(RuntimeError, "Index 2 out of range, only 2 splines.", path.get, 2)
    spline = path.get(0)
    S.equal(spline.getKnotCount(), 3, "getKnotCount")
    S.equal(spline.getKnot(1), (1.0, 0.0, 0.0), "getKnot")
    S.raises(RuntimeError, "Index -1 out of range, only 3 knots.", spline.getKnot, -1)
    S.equal(path.get(1).getKnot(1), (6.0, 6.0, 6.0), "the second spline")


def column(x_world, distance, fov):
    """The pixel column of a point on the camera's horizontal axis."""
    f = 1 / math.tan(fov / 2)
    return int((x_world / distance * f / (W / H) + 1) / 2 * W)


def rgb(pixel):
    return pixel & 0xFFFFFF


def test_scene(r):
    s = scene.Scene()
    cam = scene.Camera(s, "cam")
    box = scene.Model(s, "box", r.getNode("Box"))
    cam.bindAnimation(r.getNode("Camera01"))
    box.bindAnimation(r.getNode("Box"))
    S.equal(type(box.getMaterial()).__name__, "Material", "Model.getMaterial")

    def frame(time):
        s.advance(time, 0.0)
        render.clear(render.CLEAR_COLOR_BUFFER | render.CLEAR_DEPTH_BUFFER, (0, 0, 0, 1))
        cam.render()

    # At 0 the box is at x = -2 and the camera 10 away; at 1 the box is at x = 2, the camera 7.5.
    S.equal(draw(lambda: frame(0.0)), [], "rendering at 0")
    left, right = column(-2, 10, 0.8), column(2, 10, 0.8)
    S.equal([rgb(T.pixel(x, H // 2)) for x in (left, right)], [0xFF0000, 0], "the box on the left at 0")
    S.equal(draw(lambda: frame(1.0)), [], "rendering at 1")
    S.equal([rgb(T.pixel(x, H // 2)) for x in (column(-2, 7.5, 0.8), column(2, 7.5, 0.8))], [0, 0xFF0000],
            "the box on the right at 1, the camera nearer")
    S.near(cam.getTarget(), (0.0, 0.0, 6.5), "a bound camera looks along its -Z axis")

    box.setVisible(0)
    draw(lambda: frame(1.0))
    S.equal(rgb(T.pixel(column(2, 7.5, 0.8), H // 2)), 0, "a hidden model is not drawn")

    stack = render.MatrixStack()
    stack.translate(1, 2, 3)
    box.setTransform(stack)
    S.near(box.getPosition(), (1.0, 2.0, 3.0), "setTransform with a matrix stack")
    box.setTransform(r.getNode("Camera01").getTransform(2.0))
    S.near(box.getPosition(), (0.0, 0.0, 5.0), "setTransform with a float4x3")
    box.setPosition((7, 8, 9))
    box.setRotation((0, 0, 0, 2))
    S.near(box.getPosition(), (7.0, 8.0, 9.0), "setRotation keeps the position")
    cam.setTarget((1, 2, 3))
    S.equal(cam.getTarget(), (1.0, 2.0, 3.0), "setTarget")
    cam.lookAt((0, 0, 10), 0, (0, 1, 0))
    cam.reflectZ(0.0)
    cam.set(r.getNode("Camera01"), 2.0)

    S.raises(RuntimeError, "Node 'Camera01' is not a model.", scene.Model, s, "x", r.getNode("Camera01"))
    S.raises(SystemError, None, scene.Model, s, "x", r.getNode("Box").asModel())
    S.raises(SystemError, None, scene.Camera, 5, "x")
    S.raises(TypeError, "Expected scene node data not 'scene.ModelData'.", cam.bindAnimation,
             r.getNode("Box").asModel())
    S.raises(RuntimeError, "Node 'Box' is not a camera.", cam.set, r.getNode("Box"), 0.0)
    S.raises(TypeError, "Camera.set expected scene node data not 'int'.", cam.set, 3, 0.0)
    S.raises(TypeError, "Expected float4x3 not 'int'.", box.setTransform, 5)

    # Node objects keep their scene alive: dropping the Scene object first is safe.
    del s
    box.setPosition((0, 0, 0))
    S.equal(draw(lambda: cam.render()), [], "a camera renders after its Scene object is gone")


COLOUR = b"""shared float4x4 WorldViewProjection;
struct VsOut{float4 position:POSITION;float4 color:COLOR0;};
VsOut vs(float4 position:POSITION,float4 color:COLOR0){VsOut o;o.position=mul(position, WorldViewProjection);o.color=color;return o;}
float4 ps(float4 color:COLOR0):COLOR{return color;}
technique regular{pass p0{CullMode=None;VertexShader=compile vs_2_0 vs();PixelShader=compile ps_2_0 ps();}}
"""


def test_procedural(r):
    s = scene.Scene()
    cam = scene.Camera(s, "cam")
    cam.setPosition((0, 0, 10))
    colour = render.Material(checks.scratch("colour.fx", COLOUR))

    # A tube along x through the middle, its sides coloured (1, 0.5, 0, 1): 255, 127, 0.
    grow = scene.SplineGrow(s, "grow", colour)
    grow.setSpline(0, [(-3, 0, 0), (3, 0, 0)])
    grow.setSplineRadius(-1, [1])
    grow.setColor(0, (1, 0.5, 0, 1), (2, 0, 0, 1))
    grow.setTesselation(8, 16)
    S.equal(grow.getSplineCount(), 1, "setSpline appends the first spline")
    S.equal(draw(lambda: (render.clear(render.CLEAR_COLOR_BUFFER | render.CLEAR_DEPTH_BUFFER, (0, 0, 0, 1)),
                          cam.render())), [], "rendering the tube")
    S.equal(rgb(T.pixel(W // 2, H // 2)), 0xFF7F00, "the tube's side colour, packed")
    S.equal(rgb(T.pixel(W // 2, 2)), 0, "nothing above the tube")
    grow.setSplineT(-1, 0.0)
    draw(lambda: (render.clear(render.CLEAR_COLOR_BUFFER | render.CLEAR_DEPTH_BUFFER, (0, 0, 0, 1)), cam.render()))
    S.equal(rgb(T.pixel(W // 2 + 8, H // 2)), 0, "a tube grown to 0 draws nothing along its length")
    S.raises(TypeError, "Expected list not 'int'.", grow.setSpline, 1, 5)
    S.raises(TypeError, "Expected list not 'tuple'.", grow.setSplineRadius, 0, (1, 2))
    S.raises(TypeError, "Expected SceneData not 'int'.", scene.SplineGrow, 5, "x", colour)
    S.raises(TypeError, "Expected ModelData or Material not 'int'.", scene.SplineGrow, s, "x", 5)
    from_data = scene.SplineGrow(s, "data", r.getMaterial("Paint"))
    S.equal(from_data.getSplineCount(), 0, "a node from material data starts empty")
    S.equal(type(from_data.getMaterial()).__name__, "Material", "SplineGrow.getMaterial")
    S.equal(scene.SplineGrow(s, "model", r.getNode("Box").asModel()).getSplineCount(), 0,
            "a model without child splines gives no splines")

    deform = scene.PathDeform(s, "deform", r.getNode("Box"), r.getNode("Path").asSplines())
    deform.setCurvePos(1.5)
    deform.setRotate(0.1, 0.2)
    S.equal(type(deform.getMaterial()).__name__, "Material", "PathDeform.getMaterial")
    S.raises(TypeError, "Expected SplinesData not 'scene.NodeData'.", scene.PathDeform, s, "x",
             r.getNode("Box"), r.getNode("Path"))
    S.raises(RuntimeError, "Node 'Camera01' is not a model.", scene.PathDeform, s, "x",
             r.getNode("Camera01"), r.getNode("Path").asSplines())
    S.raises(SystemError, None, scene.PathDeform, 5, "x", r.getNode("Box"), r.getNode("Path").asSplines())

    water = scene.Water(s, "water", r.getMaterial("Paint"))
    water.setChunkRadius(3.9)
    water.setAmplitude(2.0)
    water.setChoppiness(0.3)
    water.setScale(100.0)
    water.setWind(10.0, 2.0)
    S.equal(type(water.getTexture()).__name__, "Texture", "Water.getTexture")
    S.equal(type(water.getMaterial()).__name__, "Material", "Water.getMaterial")
    S.raises(TypeError, "Expected MaterialData not 'int'.", scene.Water, s, "x", 5)
    S.raises(TypeError, "Expected SceneData not 'int'.", scene.Water, 5, "x", r.getMaterial("Paint"))
    flow = scene.ParticleFlow(s, "flow", r.getMaterial("Paint"))
    S.equal(flow.addFlow(r.getNode("Path").asSplines().get(0)), 0, "a flow along spline data")
    S.equal(flow.addFlow([(0, 0, 0), demoMath.float3(1, 1, 1), 2]), 1, "a flow through points")
    S.equal(flow.getFlowCount(), 2, "getFlowCount")
    flow.setColorRamp([(0, 0xFFFF0000), (1, 0x1000000FF)])  # only the low 32 bits count
    flow.setScaleRamp([(0, 1.0), (1, 2.0)])
    flow.setLifeTime(1.0, 2.0)
    flow.setPeriod(-1, 0.1)
    flow.setFlowRadius(0, 0.5, 1.0)
    flow.setSort(1)
    S.raises(TypeError, "Expected SplineData not 'int'.", flow.addFlow, 5)
    S.raises(TypeError, "Expected list not 'int'.", flow.setColorRamp, 5)
    S.raises(TypeError, "Expected tuple of two elements, got 'int'.", flow.setColorRamp, [(0, 1), 5])
    S.raises(TypeError, "Expected tuple of two elements, got 'tuple'.", flow.setScaleRamp, [(0, 1, 2)])
    S.equal(type(flow.getMaterial()).__name__, "Material", "ParticleFlow.getMaterial")
    S.raises(TypeError, "Expected MaterialData not 'scene.NodeData'.", scene.ParticleFlow, s, "x",
             r.getNode("Box"))

    field = scene.ParticleField(s, "field", r.getMaterial("Paint"))
    field.setDensity(200)
    S.equal(type(field.getMaterial()).__name__, "Material", "ParticleField.getMaterial")
    S.raises(TypeError, "Expected SceneData not 'int'.", scene.ParticleField, 5, "x", r.getMaterial("Paint"))

    s.advance(1.0, 0.1)
    S.equal(draw(lambda: cam.render()), [], "rendering every kind of node")
    flow.clear()
    S.equal(flow.getFlowCount(), 2, "clear keeps the flows")


def test_sh_apply(r):
    s = scene.Scene()
    box = scene.Model(s, "box", r.getNode("Box"))
    sh = render.Sh(3)
    sh.apply(box)  # a model without transfer data: nothing happens
    S.raises(TypeError, "apply expected model not 'int'.", sh.apply, 5)


def run():
    r = load()
    for test in [test_module, lambda: test_data(r), lambda: test_scene(r), lambda: test_procedural(r),
                 lambda: test_sh_apply(r)]:
        try:
            test()
        except BaseException as e:
            import traceback
            traceback.print_exc()
            S.check(False, "%s raised %r" % (getattr(test, "__name__", "test"), e))
    return S.finish()
