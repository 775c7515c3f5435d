# The demo module and the script effect protocol, run by quelmoth-player --script-test.
import io
import os
import sys

sys.path.insert(0, os.environ["QM_SCRIPT_TEST_DIR"])
import checks
import demo
import render
import _scripttest as T

S = checks.Suite()
calls = []  # what the engine called on script objects, in order
instances = []  # every Params object, in creation order


class Params:
    def create(self):
        instances.append(self)
        demo.addParam(self, "flag", "BOOL")
        demo.addParam(self, "level", "Float")
        demo.addParam(self, "label", "string")
        demo.addFloatParam(self, "speed", 0.5, -1, 3)
        demo.addEnumParam(self, "mode", 1, ["first", 7, "second"])
        demo.addResource(self, "tex", "image")
        demo.addResource(self, "notes", "text")
        self.seen = {}

    def render(self, time, elapsed):
        self.seen["args"] = (time, elapsed)
        self.seen["level"] = demo.getParam(self, "level")
        self.seen["level at 3"] = demo.getParam(self, "LEVEL", 3.0)
        try:
            demo.registerEffect(Params, "Late")
        except BaseException as e:
            self.seen["late"] = type(e)

    def executeCommand(self, time, command):
        calls.append(("command", time, command))

    def setResource(self, name):
        calls.append(("setResource", name))


class Broken:
    def __init__(self):
        raise ValueError("no instance")


class Failing:
    kind = ValueError

    def create(self):
        pass

    def render(self, time, elapsed):
        raise self.kind("boom %d" % int(time))


class Bare:
    pass


demo.registerEffect(Params, "Params")
demo.registerEffect(Broken, "Broken")
demo.registerEffect(Failing, "Failing")
demo.registerEffect(Bare, "Bare")
demo.registerEffect(Bare, "N" * 200)
try:
    demo.registerEffect(Params(), "Instance")
    instance_registered = None
except BaseException as e:
    instance_registered = type(e)


def types():
    return [name for name, flags in T.effectTypes()]


def test_registration():
    S.check("Params" in types(), "a class registered while its file loads")
    S.check("N" * 127 in types() and "N" * 128 not in types(), "a type name is cut to 127 characters")
    S.equal(dict(T.effectTypes())["Params"], 3, "script types carry flag 3")
    S.equal(instance_registered, SystemError, "an instance is not a class")
    e, me = new_params()
    T.render(e, 1.0, 0.25, 2.0)
    S.equal(me.seen["late"], SystemError, "registerEffect fails outside loading")
    S.check("Late" not in types(), "nothing registered outside loading")


def new_params():
    """A Params effect and its script object (create records every instance)."""
    e = T.createEffect("Params")
    return e, instances[-1]


def test_params():
    e, me = new_params()
    S.equal(T.param(e, "flag"), (0, False), "bool parameter starts false")
    S.equal(T.param(e, "level"), (2, 0.0, 0.0, 1.0), "float parameter 0 in 0..1")
    S.equal(T.param(e, "label"), (3, ""), "string parameter starts empty")
    S.equal(T.param(e, "speed"), (2, 0.5, -1.0, 3.0), "addFloatParam")
    S.equal(T.param(e, "mode"), (1, 1, ["first"]), "enum values stop at the first non-string")
    S.raises(SystemError, None, demo.addParam, me, "x", "vector")
    S.raises(SystemError, None, demo.addEnumParam, me, "e", 0, [])
    S.raises(SystemError, None, demo.addEnumParam, me, "e", 0, ("a", "b"))
    S.raises(SystemError, None, demo.addEnumParam, me, "e", 0, [1, "a"])
    S.raises(SystemError, None, demo.addParam, object(), "x", "bool")

    demo.setParam(me, "flag", True)
    S.equal(T.param(e, "flag"), (0, True), "setParam True on a bool")
    demo.setParam(me, "flag", 0)
    S.equal(T.param(e, "flag"), (0, False), "setParam 0 on a bool")
    demo.setParam(me, "flag", "yes")
    S.equal(T.param(e, "flag"), (0, False), "a string on a bool gives false")
    demo.setParam(me, "level", 0.25)
    S.equal(T.param(e, "level")[1], 0.25, "setParam float")
    demo.setParam(me, "level", "abc")
    S.equal(T.param(e, "level")[1], 0.0, "a string on a float gives 0")
    demo.setParam(me, "label", "h\u00e9llo")
    S.equal(T.param(e, "label"), (3, "h\u00e9llo"), "setParam string, UTF-8")
    demo.setParam(me, "label", 5)
    S.equal(T.param(e, "label"), (3, ""), "a number on a string gives the empty string")
    demo.setParam(me, "label", "x" * 300)
    S.equal(T.param(e, "label"), (3, "x" * 127), "string values are cut to 127 characters")
    demo.setParam(me, "mode", 0)
    S.equal(T.param(e, "mode")[1], 1, "setParam leaves an enumeration alone")
    S.raises(RuntimeError, "setParam: No parameter with name 'zz'", demo.setParam, me, "zz", 1)
    S.raises(TypeError, None, demo.setParam, me, "level", [1])
    S.raises(SystemError, None, demo.setParam, object(), "level", 1.0)

    demo.setParamRange(me, "SPEED", -5, 5)
    S.equal(T.param(e, "speed")[2:], (-5.0, 5.0), "setParamRange")
    S.raises(TypeError, "setParamRange: 'flag' is not a float", demo.setParamRange, me, "flag", 0, 1)
    S.raises(RuntimeError, "setParamRange: No parameter with name 'nope'", demo.setParamRange, me, "nope", 0, 1)
    S.raises(TypeError, None, demo.setParamRange, me, "speed", 0)

    T.setCurve(e, "level", [(float(t), float(t)) for t in range(0, 21)])
    T.render(e, 1.0, 0.5, 7.0)
    S.equal(me.seen["args"], (1.0, 0.5), "render gets the local time and the step")
    S.near(me.seen["level"], 7.0, "getParam evaluates at the demo time, not the local time")
    S.near(me.seen["level at 3"], 3.0, "getParam at a given time, name without case")
    S.raises(SystemError, None, demo.getParam, me, "missing")


def test_resources():
    image = checks.scratch("pic.png", checks.png(4, 2, (255, 0, 0, 255)))
    notes = checks.scratch("notes.txt", b"text")
    T.addResource("image", image)
    T.addResource("text", notes)
    e, me = new_params()
    del calls[:]
    S.equal(demo.getResource(me, "tex"), None, "an unbound slot gives None")
    S.raises(RuntimeError, "getResource: No resource with name 'other'", demo.getResource, me, "other")
    S.equal(T.bind(e, 0, "PIC.PNG"), 0, "the image binds")
    S.equal(calls, [("setResource", "tex")], "setResource gets the slot name")
    got = demo.getResource(me, "TEX")
    S.equal(type(got), render.Image, "a bound image slot gives a render.Image")
    S.check(got.getFilename().endswith("pic.png"), "the image's file name")
    S.equal(got.getDims(), (4, 2), "the image's size")
    S.check(T.bind(e, 0, "notes.txt") != 0, "a resource of another type does not bind")
    S.equal(calls[-1], ("setResource", "tex"), "setResource is called after a failed binding too")
    S.equal(T.bind(e, 1, "notes.txt"), 0, "the text resource binds")
    S.raises(NotImplementedError, "getResource: Unhandled resource type 'text'", demo.getResource, me, "notes")
    S.raises(TypeError, "getResource() takes exactly 2 arguments (1 given)", demo.getResource, me)

    S.equal(demo.findResource("nothing.png"), None, "findResource without a match")
    S.equal(type(demo.findResource("Pic.png")), render.Image, "findResource of an image")
    S.raises(NotImplementedError, "findResource: Unhandled resource type 'text' for 'notes.txt'",
             demo.findResource, "notes.txt")
    S.raises(TypeError, None, demo.findResource, 3)


def test_import_module():
    helper = checks.scratch("helper.py", b"VALUE = 42\r\ndef twice(x):\r\n    return 2 * x\r\n")
    broken = checks.scratch("broken.py", b"def (:\n")
    T.addResource("script", helper)
    T.addResource("script", broken)
    e, me = new_params()
    S.equal(demo.importModule(me, "helper.py", "helpermod"), None, "importModule returns None")
    import helpermod
    S.equal((helpermod.VALUE, helpermod.twice(4)), (42, 8), "the imported module's contents")
    S.raises(RuntimeError, "import: Resource is a 'image' not a script", demo.importModule, me, "pic.png", "m")
    S.raises(RuntimeError, "import: No resource with name 'gone.py'", demo.importModule, me, "gone.py", "m")
    S.raises(RuntimeError, "import: Error compiling '%s'" % broken, demo.importModule, me, "broken.py", "m")
    S.raises(SystemError, None, demo.importModule, object(), "helper.py", "m")


def test_script_files():
    first = checks.scratch("first.py", b"def shared():\n    return 'first'\ncr_text = 'a\rb'\r\nif True:\r\n    cr_block = 1\r\n")
    second = checks.scratch("second.py", b"def shared():\n    return 'second'\n")
    T.addResource("script", first)
    import __main__
    S.equal(__main__.cr_text, "a b", "carriage returns reach the interpreter as spaces")
    S.equal(__main__.cr_block, 1, "a script with Windows line ends runs")
    T.addResource("script", second)
    S.equal(__main__.shared(), "second", "the later script's function replaces the earlier one")
    empty = checks.scratch("empty.py", b"")
    T.addResource("script", empty)
    S.check(True, "an empty script file loads")


def test_demo_values():
    S.near(demo.getAspectRatio(), 4.0 / 3.0, "the aspect ratio")
    S.equal(demo.getBaseRes(), (1024, 768), "the base resolution")
    S.equal(demo.setFinalTint(0.5, 1.5, 0.25, 1, 0.5, 0), None, "setFinalTint returns None")
    S.equal(T.finalTint(), (0.5, 1.5, 0.25, 1.0, 0.5, 0.0), "the final tint is stored")
    S.raises(TypeError, "setFinalTint() takes exactly 6 arguments (2 given)", demo.setFinalTint, 1, 2)


def test_engine_calls():
    e, me = new_params()
    del calls[:]
    T.command(e, 1.5, "go \u00fcber")
    S.equal(calls, [("command", 1.5, "go \u00fcber")], "executeCommand gets the time and the text")
    S.equal(type(calls[0][2]), str, "the command is a string")

    err = io.StringIO()
    saved, sys.stderr = sys.stderr, err
    try:
        f = T.createEffect("Failing")
        T.render(f, 1.0, 0.0, 1.0)
        T.render(f, 1.0, 0.0, 1.0)
        T.render(f, 2.0, 0.0, 1.0)
        b = T.createEffect("Broken")
        T.render(b, 0.0, 0.0, 0.0)
        T.command(b, 0.0, "x")
        bare = T.createEffect("Bare")
        T.render(bare, 0.0, 0.0, 0.0)
        T.command(bare, 0.0, "x")
        T.render(bare, 0.0, 0.0, 0.0)
        Failing.kind = SystemExit
        g = T.createEffect("Failing")
        T.render(g, 5.0, 0.0, 1.0)
    finally:
        sys.stderr = saved
    text = err.getvalue()
    S.equal(text.count("ValueError: boom 1"), 1, "the same render error prints once a second")
    S.equal(text.count("ValueError: boom 2"), 0, "an error whose message differs only in a number is the same error")
    S.check('demo_module_test.py", line' in text, "tracebacks name the script file and line")
    S.check("no instance" in text, "a failed instantiation is printed")
    S.check(text.count("has no script instance") >= 2, "calls into an effect without instance are errors")
    S.check(text.count("AttributeError") >= 3, "missing methods are errors on every call")
    S.check("SystemExit: boom 5" in text, "an exit from render is printed, not obeyed")


def test_docs():
    names = ["addParam", "addEnumParam", "addFloatParam", "addResource", "findResource", "getAspectRatio",
             "getBaseRes", "getParam", "getResource", "importModule", "registerEffect", "setFinalTint",
             "setParam", "setParamRange"]
    S.equal(sorted(n for n in dir(demo) if not n.startswith("_")), sorted(names), "the fourteen functions")
    S.equal(demo.__doc__, None, "the module has no documentation")
    S.equal(demo.addParam.__doc__, "addParam(effect, paramName, type)\n\nAdd a parameter to an effect instance.",
            "addParam's documentation")
    S.equal(demo.setFinalTint.__doc__, "setFinalTint(saturation, contrast, tintAmount, r, g, b)",
            "setFinalTint's documentation")
    S.equal(demo.getParam.__doc__.split("\n")[2],
            "Gets the value of a parameter for an effect instance.  Time is optional and if unspecified the "
            "current time is used.", "getParam's documentation")


def run():
    for test in [test_registration, test_params, test_resources, test_import_module, test_script_files,
                 test_demo_values, test_engine_calls, test_docs]:
        try:
            test()
        except BaseException as e:
            import traceback
            traceback.print_exc()
            S.check(False, "%s raised %r" % (test.__name__, e))
    return S.finish()
