# The example demo's script effects: a moth circling the light, a lantern from a scene file,
# a glow over the picture, a heat ripple and a final colour grade.
import demo
import render
import scene


class Moth:
    """A picture with a material from moth.fx, circling and fluttering."""

    def __init__(self):
        self.flashes = 0

    def create(self):
        demo.addResource(self, "material", "material")
        demo.addResource(self, "picture", "image")
        demo.addFloatParam(self, "size", 0.25, 0.05, 1.0)
        demo.addFloatParam(self, "fade", 1.0, 0.0, 1.0)
        demo.addEnumParam(self, "blend", 0, ["regular", "glow"])
        demo.importModule(self, "wings.py", "wings")

    def setResource(self, name):
        if name == "picture":
            material = demo.getResource(self, "material")
            picture = demo.getResource(self, "picture")
            if material is not None and picture is not None:
                material.setTexture("base", picture)

    def executeCommand(self, time, command):
        if command == "flash":
            self.flashes += 1

    def render(self, time, elapsed):
        import wings
        material = demo.getResource(self, "material")
        if material is None:
            return
        size = demo.getParam(self, "size")
        fade = demo.getParam(self, "fade")
        glow = demo.getParam(self, "blend") == 1 or self.flashes % 2 == 1
        material.setTechnique("glow" if glow else "regular")
        material.setConstant("tint", (1.0, 0.9, 0.7, fade))
        x, y = wings.circle(time, 0.45, 0.8)
        beat = wings.flutter(time, 3.0)
        render.drawQuad(x, y, size * beat, size, material, time * 20.0)


class Lantern:
    """The lantern of a scene file, turning, seen through the file's animated camera."""

    def create(self):
        demo.addResource(self, "scene", "scene")
        self.world = None

    def setResource(self, name):
        data = demo.getResource(self, "scene")
        if data is None or data.getRoot() is None:
            return
        self.world = scene.Scene()
        self.camera = scene.Camera(self.world, "camera")
        self.camera.bindAnimation(data.getNode("Camera01"))
        lantern = scene.Model(self.world, "lantern", data.getNode("Lantern"))
        lantern.bindAnimation(data.getNode("Lantern"))

    def render(self, time, elapsed):
        if self.world is None:
            return
        self.world.advance(time, elapsed)
        render.clear(render.CLEAR_DEPTH_BUFFER, (0, 0, 0, 0))
        self.camera.render()


class Glow:
    """Bright parts of the picture bleed into their surroundings."""

    def create(self):
        demo.addFloatParam(self, "amount", 0.8, 0.0, 4.0)
        demo.addFloatParam(self, "radius", 1.5, 0.0, 4.0)

    def render(self, time, elapsed):
        amount = demo.getParam(self, "amount")
        radius = demo.getParam(self, "radius")
        render.postDownSample(render.POST_SURFACE_RT_SCREEN_A, render.POST_SURFACE_RT_QUARTER_A)
        render.postBlurHorizontal(render.POST_SURFACE_RT_QUARTER_A,
                                  render.POST_SURFACE_RT_QUARTER_B, 1.0, radius)
        render.postBlurVertical(render.POST_SURFACE_RT_QUARTER_B,
                                render.POST_SURFACE_RT_QUARTER_A, 1.0, radius)
        render.postAdd(render.POST_SURFACE_RT_QUARTER_A, render.POST_SURFACE_RT_SCREEN_A, amount)


class Ripple:
    """Heat haze: the picture wobbles through the distortion grid."""

    def create(self):
        demo.addFloatParam(self, "amplitude", 0.02, 0.0, 0.2)

    def render(self, time, elapsed):
        amplitude = demo.getParam(self, "amplitude")
        render.postCopy(render.POST_SURFACE_RT_SCREEN_A, render.POST_SURFACE_RT_SCREEN_B)
        render.postDistort(render.POST_SURFACE_RT_SCREEN_B, render.POST_SURFACE_RT_SCREEN_A,
                           amplitude, 12.0, time * 4.0)


class Grade:
    """The final colour grade, its strength from a curve."""

    def create(self):
        demo.addFloatParam(self, "saturation", 1.0, 0.0, 2.0)
        demo.addFloatParam(self, "warmth", 0.0, 0.0, 1.0)

    def render(self, time, elapsed):
        demo.setFinalTint(demo.getParam(self, "saturation"), 1.1,
                          demo.getParam(self, "warmth"), 1.0, 0.6, 0.3)


demo.registerEffect(Moth, "moth")
demo.registerEffect(Lantern, "lantern")
demo.registerEffect(Glow, "glow")
demo.registerEffect(Ripple, "ripple")
demo.registerEffect(Grade, "grade")
