# The showcase's effects, one class a section, then the post chain. Each section builds its
# scene once, when the scene file has loaded, and only moves things every frame (the class
# Section below does the rest). Sections (seconds, at 120 beats a minute, a beat every 0.5 s):
#   0-16 ocean   water under a sky; a crystal lit by spherical harmonics that pulse with the kick
#   16-30 flows  particles flowing along the scene's splines, inside a particle field
#   30-42 growth tubes grown along splines, a step on every beat
#   42-54 deform a serpent bent along a trefoil path, through a heat haze
#   54-68 city   a glTF scene imported at build time, seen through its animated camera
#   68-72 outro  the ocean at dusk, blurred and faded out
import math

import demo
import render
import scene

BEAT = 0.5  # seconds; the music's tempo is 120
Z_UP = (0.0, 0.0, 1.0)  # the water lies in the XY plane, so the ocean's world is Z up
Y_UP = (0.0, 1.0, 0.0)  # everything else is Y up, as modelling tools export it


def mix(a, b, f):
    return tuple(x + (y - x) * f for x, y in zip(a, b))


def orbit(time, radius, height, speed, target=(0.0, 0.0, 0.0)):
    """A point circling the target in the XZ plane (Y up)."""
    a = time * speed
    return (target[0] + radius * math.sin(a), target[1] + height, target[2] + radius * math.cos(a))


def paint_sky(effect, zenith, horizon, sun):
    """The sky material of the effect's slot "sky" over the whole picture; sun is (x, y on
    the screen, brightness, size)."""
    sky = demo.getResource(effect, "sky")
    if sky is None:
        return
    sky.setConstant("zenith", zenith + (1.0,))
    sky.setConstant("horizon", horizon + (1.0,))
    sky.setConstant("sun", sun)
    render.postSetTarget(render.POST_SURFACE_RT_SCREEN_A)
    render.postRender(sky)


class Section:
    """What the scene sections share: a scene resource and a sky material, a scene with a
    camera built once the scene file has loaded, and drawing it. A section declares its
    parameters in params, makes its nodes in build and moves them in frame."""

    def create(self):
        demo.addResource(self, "scene", "scene")
        demo.addResource(self, "sky", "material")
        self.world = None
        self.params()

    def params(self):
        pass

    def setResource(self, name):
        data = demo.getResource(self, "scene")
        if name != "scene" or data is None or data.getRoot() is None:
            return
        self.world = scene.Scene()
        self.camera = scene.Camera(self.world, "eye")
        self.build(data)

    def render(self, time, elapsed):
        if self.world is None:
            return
        self.frame(time)
        self.world.advance(time, elapsed)
        render.clear(render.CLEAR_DEPTH_BUFFER, (0, 0, 0, 0))
        self.camera.render()


class Ocean(Section):
    """The sea under a sky, and a crystal lit by spherical harmonics that follow the music."""

    def params(self):
        demo.addFloatParam(self, "sun", 1.0, 0.0, 4.0)  # the sun's strength: a curve on the kick
        demo.addFloatParam(self, "dusk", 0.0, 0.0, 1.0)  # 0 morning, 1 evening

    def build(self, data):
        self.sea = scene.Water(self.world, "sea", data.getMaterial("Sea"))
        # 40 world units a patch, 5 x 5 patches around the camera: the haze of sea.fx is
        # complete at 90 units, so a seventh row would only cost (every patch is vertices
        # that a software renderer shades one by one).
        self.sea.setScale(40.0)
        self.sea.setChunkRadius(2)
        self.sea.setWind(12.0, 4.0)
        self.crystal = scene.Model(self.world, "crystal", data.getNode("Crystal"))
        self.light = render.Sh(3)
        self.place = render.MatrixStack()

    def frame(self, time):
        dusk, sun = demo.getParam(self, "dusk"), demo.getParam(self, "sun")
        zenith = mix((0.12, 0.3, 0.7), (0.05, 0.03, 0.18), dusk)
        horizon = mix((1.0, 0.82, 0.6), (1.0, 0.35, 0.2), dusk)
        sun_dir = (0.0, 1.0, 0.3 - 0.25 * dusk)  # sinks towards the horizon at dusk

        paint_sky(self, zenith, horizon, (0.5, 0.42 - 0.2 * dusk, sun, 1.0 + 0.5 * sun))
        sea = self.sea.getMaterial()
        sea.setConstant("zenith", zenith + (1.0,))
        sea.setConstant("horizon", horizon + (1.0,))
        sea.setConstant("sundir", sun_dir + (sun,))

        # The lighting: the sky above and the dark sea below, plus the sun, whose strength
        # is the curve on the kick drum. Applying it makes the engine re-light the crystal.
        self.light.zero()
        self.light.addHemiLight(Z_UP, zenith, (0.0, 0.05, 0.08))
        self.light.addDirLight(sun_dir, tuple(c * sun for c in horizon))
        # The sun stands behind the crystal; the glare off the sea lights the side we see.
        self.light.addDirLight((0.3, -1.0, 0.1), tuple(0.6 * c * sun for c in horizon))
        self.light.apply(self.crystal)

        # The crystal turns (the engine turns the lighting into its frame) and bobs on the
        # swell: scale, then turn, then move, as the matrix stack multiplies.
        self.place.identity()
        self.place.scale(1.5, 1.5, 1.5)
        self.place.rotate(0.0, 0.0, 1.0, time * 0.6)
        self.place.translate(0.0, 24.0, 2.5 + 0.4 * math.sin(time * 1.3))
        self.crystal.setTransform(self.place)
        eye = (6.0 * math.sin(time * 0.15), 12.0 + time * 0.2, 3.5 + 0.3 * math.sin(time))
        self.camera.lookAt(eye, (0.0, 24.0, 3.5), Z_UP)


# Colour ramps of the flows: over a particle's life, from birth (0) to death (1), 0xAARRGGBB.
PALETTES = {
    "fire": [(0.0, 0xFFFFFFC0), (0.2, 0xFFFFA020), (0.6, 0xFFD02060), (1.0, 0x00200040)],
    "ice": [(0.0, 0xFFFFFFFF), (0.3, 0xFF60D0FF), (0.7, 0xFF2040C0), (1.0, 0x00000020)],
}


class Flows(Section):
    """Particles streaming out of a whirl along the scene's splines, in a cloud of dust."""

    def params(self):
        demo.addFloatParam(self, "rate", 200.0, 0.0, 2000.0)  # particles a second per arm
        demo.addFloatParam(self, "phase", 0.0, 0.0, 1.0)  # slides the dust's colour ramp

    def build(self, data):
        self.flow = scene.ParticleFlow(self.world, "whirl", data.getMaterial("Flow"))
        arms = data.getNode("Flows").asSplines()
        for i in range(arms.getCount()):
            self.flow.addFlow(arms.get(i))
            self.flow.setFlowRadius(i, 0.05, 0.8)  # a thin jet that widens as it goes
        # Order matters: the ramps are sized by the longest life, and the scale ramp resets
        # the colour ramp when the size changes, so life first, then scale, then colour.
        self.flow.setLifeTime(1.5, 2.5)
        self.flow.setScaleRamp([(0.0, 0.05), (0.15, 0.3), (1.0, 0.05)])
        self.flow.setColorRamp(PALETTES["fire"])
        self.flow.setSort(0)  # additive particles need no order
        self.dust = scene.ParticleField(self.world, "dust", data.getMaterial("Field"))
        self.dust.setDensity(20000)

    def executeCommand(self, time, command):
        if self.world is not None and command.startswith("palette "):
            self.flow.setColorRamp(PALETTES[command.split()[1]])

    def frame(self, time):
        render.clear(render.CLEAR_COLOR_BUFFER, (0.01, 0.0, 0.03, 1.0))
        self.flow.setPeriod(-1, 1.0 / max(1.0, demo.getParam(self, "rate")))
        dust = self.dust.getMaterial()
        dust.setConstant("field", (9.0, time, 0.06, 0.6))
        dust.setConstant("phase", demo.getParam(self, "phase"))
        self.camera.lookAt(orbit(time, 8.0, 3.0 + 2.0 * math.sin(time * 0.3), 0.25),
                           (0.0, 1.0, 0.0), Y_UP)


def vine(index, count):
    """Knots of one vine: out of the ground and round, each a little further out."""
    a0 = 2 * math.pi * index / count
    return [((0.6 + 0.35 * j) * math.cos(a0 + 0.45 * j), 0.7 * j - 3.0,
             (0.6 + 0.35 * j) * math.sin(a0 + 0.45 * j)) for j in range(12)]


class Growth(Section):
    """Tubes swept along splines, grown a step on every beat; "vines N" says how many grow."""

    COUNT = 8

    def params(self):
        self.starts = []  # the beat on which each growing vine started

    def build(self, data):
        self.tubes = scene.SplineGrow(self.world, "vines", data.getMaterial("Tube"))
        for i in range(self.COUNT):
            self.tubes.setSpline(i, vine(i, self.COUNT))
            hue = i / self.COUNT
            side = (0.5 + 0.5 * math.cos(6.28 * hue), 0.5 + 0.5 * math.cos(6.28 * (hue - 0.33)),
                    0.5 + 0.5 * math.cos(6.28 * (hue - 0.67)), 1.0)
            self.tubes.setColor(i, side, (1.0, 1.0, 1.0, 1.0))
        self.tubes.setSplineRadius(-1, [0.3, 0.22, 0.15, 0.05])  # thick at the root
        self.tubes.setSplineCaps(-1, 1)
        self.tubes.setTesselation(9, 96)  # 8 sides (the ninth closes the ring), 96 rings

    def executeCommand(self, time, command):
        # "vines N": N vines grow; the new ones start on this beat, two beats apart. A seek
        # replays the commands from the start, which rebuilds the same list.
        if command.startswith("vines "):
            count = int(command.split()[1])
            first = round(time / BEAT)
            self.starts = self.starts[:count] + [first + 2 * k for k in range(count - len(self.starts))]

    def frame(self, time):
        paint_sky(self, (0.0, 0.02, 0.01), (0.08, 0.2, 0.12), (0.5, -0.2, 0.6, 4.0))  # a green glow below
        beats = time / BEAT
        # Each beat the tubes lunge forward and settle: a step of 1/16 eased over the beat.
        step = math.floor(beats) + 1 - (1 - (beats % 1)) ** 4
        for i in range(self.COUNT):
            t = (step - self.starts[i]) / 16 if i < len(self.starts) else 0.0
            self.tubes.setSplineT(i, min(1.0, max(0.0, t)))
        material = self.tubes.getMaterial()
        material.setConstant("pulse", beats % 1)
        self.camera.lookAt(orbit(time, 6.5, 1.0 + time * 0.2, -0.2), (0.0, 0.5 + time * 0.1, 0.0), Y_UP)


class Serpent(Section):
    """A model bent along a path: the serpent swims round a trefoil knot, over its track."""

    def params(self):
        demo.addFloatParam(self, "twist", 0.0, -10.0, 10.0)

    def build(self, data):
        path = data.getNode("SerpentPath").asSplines()
        self.serpent = scene.PathDeform(self.world, "serpent", data.getNode("Serpent"), path)
        # The track: the same path as a thin tube, its knots read back from the scene file.
        knots = path.get(0)
        self.track = scene.SplineGrow(self.world, "track", data.getMaterial("Tube"))
        self.track.setSpline(0, [knots.getKnot(k) for k in range(knots.getKnotCount())])
        self.track.setSplineRadius(0, [0.06])
        self.track.setColor(0, (0.3, 0.5, 0.9, 1.0), (0.3, 0.5, 0.9, 1.0))
        self.track.setTesselation(5, 400)

    def frame(self, time):
        paint_sky(self, (0.01, 0.0, 0.03), (0.2, 0.05, 0.12), (0.5, 0.5, 0.15, 6.0))  # a red haze
        self.serpent.setCurvePos((time * 0.05) % 1.0)
        self.serpent.setRotate(demo.getParam(self, "twist"), 0.4)
        self.track.getMaterial().setConstant("pulse", (time * 0.05) % 1.0)
        self.camera.lookAt(orbit(time, 9.0, 4.0, 0.15), (0.0, 0.0, 0.0), Y_UP)


class City(Section):
    """The imported glTF city, every node following its own keys, through its own camera."""

    def params(self):
        demo.addFloatParam(self, "lights", 0.35, 0.0, 1.0)

    def build(self, data):
        self.camera.bindAnimation(data.getNode("Camera"))
        self.models = []
        for name in ("Towers", "Windows", "Ground", "Beacon"):
            model = scene.Model(self.world, name, data.getNode(name))
            model.bindAnimation(data.getNode(name))
            self.models.append(model)

    def frame(self, time):
        paint_sky(self, (0.0, 0.0, 0.05), (0.25, 0.1, 0.35), (0.5, -1.0, 0.0, 1.0))  # night
        # The importer's material lights from one direction over an ambient floor: the floor
        # follows a curve on the music, so the windows flicker with the hats.
        for model in self.models:
            model.getMaterial().setConstant("ambient", demo.getParam(self, "lights"))


class Flash:
    """A white flash on the command "flash", fading in a quarter of a second; and the fade to
    black at the end, from a curve."""

    def create(self):
        demo.addResource(self, "material", "material")
        demo.addFloatParam(self, "fade", 0.0, 0.0, 1.0)
        self.flashed = None

    def setResource(self, name):
        pass

    def executeCommand(self, time, command):
        # Kept as the time of the command rather than toggled, so a seek replays it right.
        if command == "flash":
            self.flashed = time

    def render(self, time, elapsed):
        material = demo.getResource(self, "material")
        if material is None:
            return
        render.postSetTarget(render.POST_SURFACE_RT_SCREEN_A)
        if self.flashed is not None and time >= self.flashed:
            material.setConstant("colour", (1.0, 1.0, 1.0, 0.8 * math.exp(-(time - self.flashed) * 12)))
            render.postRender(material)
        fade = demo.getParam(self, "fade")
        if fade > 0:
            material.setConstant("colour", (0.0, 0.0, 0.0, fade))
            render.postRender(material)


class Glow:
    """Bright parts bleed into their surroundings, more on the loud beats."""

    def create(self):
        demo.addFloatParam(self, "amount", 0.8, 0.0, 4.0)

    def render(self, time, elapsed):
        render.postDownSampleIntensity(render.POST_SURFACE_RT_SCREEN_A, render.POST_SURFACE_RT_QUARTER_A)
        render.postBlurHorizontal(render.POST_SURFACE_RT_QUARTER_A, render.POST_SURFACE_RT_QUARTER_B, 1.0, 2.0)
        render.postBlurVertical(render.POST_SURFACE_RT_QUARTER_B, render.POST_SURFACE_RT_QUARTER_A, 1.0, 2.0)
        render.postAdd(render.POST_SURFACE_RT_QUARTER_A, render.POST_SURFACE_RT_SCREEN_A,
                       demo.getParam(self, "amount"))


class Blur:
    """The whole picture out of focus, by a curve: at the cuts and into the end."""

    def create(self):
        demo.addFloatParam(self, "radius", 0.0, 0.0, 8.0)

    def render(self, time, elapsed):
        radius = demo.getParam(self, "radius")
        if radius < 0.05:
            return
        render.postDownSample(render.POST_SURFACE_RT_SCREEN_A, render.POST_SURFACE_RT_QUARTER_A)
        render.postBlurHorizontal(render.POST_SURFACE_RT_QUARTER_A, render.POST_SURFACE_RT_QUARTER_B, 1.0, radius)
        render.postBlurVertical(render.POST_SURFACE_RT_QUARTER_B, render.POST_SURFACE_RT_QUARTER_A, 1.0, radius)
        render.postCopy(render.POST_SURFACE_RT_QUARTER_A, render.POST_SURFACE_RT_SCREEN_A)


class Ripple:
    """Heat haze: the picture wobbles through the distortion grid."""

    def create(self):
        demo.addFloatParam(self, "amplitude", 0.01, 0.0, 0.2)

    def render(self, time, elapsed):
        render.postCopy(render.POST_SURFACE_RT_SCREEN_A, render.POST_SURFACE_RT_SCREEN_B)
        render.postDistort(render.POST_SURFACE_RT_SCREEN_B, render.POST_SURFACE_RT_SCREEN_A,
                           demo.getParam(self, "amplitude"), 10.0, time * 3.0)


class Grade:
    """The final colour grade: saturation, contrast and a warm or cool cast per section."""

    def create(self):
        demo.addFloatParam(self, "saturation", 1.0, 0.0, 2.0)
        demo.addFloatParam(self, "contrast", 1.0, 0.5, 2.0)
        demo.addFloatParam(self, "warmth", 0.0, -1.0, 1.0)

    def render(self, time, elapsed):
        warmth = demo.getParam(self, "warmth")
        cast = (1.0, 0.6, 0.3) if warmth >= 0 else (0.3, 0.6, 1.0)
        demo.setFinalTint(demo.getParam(self, "saturation"), demo.getParam(self, "contrast"),
                          abs(warmth), *cast)


for effect, name in ((Ocean, "ocean"), (Flows, "flows"), (Growth, "growth"), (Serpent, "serpent"),
                     (City, "city"), (Flash, "flash"), (Glow, "glow"), (Blur, "blur"),
                     (Ripple, "ripple"), (Grade, "grade")):
    demo.registerEffect(effect, name)
