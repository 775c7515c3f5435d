# The demoMath module, run by quelmoth-player --script-test.
import math
import os
import sys

sys.path.insert(0, os.environ["QM_SCRIPT_TEST_DIR"])
import checks
import demoMath as M
from demoMath import float3, float4x3

S = checks.Suite()


def xyz(v):
    return (v.x, v.y, v.z)


def lcg(seed, count):
    """The shared generator's rule, computed here on its own."""
    out = []
    for _ in range(count):
        seed = (seed * 214013 + 2531011) % (1 << 32)
        out.append((seed >> 16) & 32767)
    return out


def test_float3():
    v = float3(1, 2.5, -3)
    S.equal(xyz(v), (1.0, 2.5, -3.0), "components")
    S.equal(str(v), "(1, 2.5, -3)", "str")
    S.equal(repr(v), "(1, 2.5, -3)", "repr")
    S.equal(xyz(float3(z=2)), (0.0, 0.0, 2.0), "keywords; left-out components are 0")
    S.equal(xyz(float3("4", 1)), (4.0, 1.0, 0.0), "components through float()")
    S.raises(ValueError, None, float3, "x")
    S.raises(TypeError, None, float3, 1, 2, 3, 4)
    S.raises(AttributeError, None, setattr, v, "x", 3.0)
    S.equal(float3.__doc__, "float3", "documentation")
    S.equal(float3.x.__doc__, "x component", "member documentation")
    a, b = float3(1, 2, 3), float3(0.5, -1, 2)
    S.equal(xyz(a + b), (1.5, 1.0, 5.0), "+")
    S.equal(xyz(a - b), (0.5, 3.0, 1.0), "-")
    S.equal(xyz(a * b), (0.5, -2.0, 6.0), "*")
    S.equal(xyz(a / b), (2.0, -2.0, 1.5), "/")
    S.equal(xyz(a + 1), (2.0, 3.0, 4.0), "an integer stands for all three")
    S.equal(xyz(2 * a), (2.0, 4.0, 6.0), "an integer on the left")
    S.equal(xyz(a * 0.5), (0.5, 1.0, 1.5), "a float stands for all three")
    S.equal(xyz(1.0 - a), (0.0, -1.0, -2.0), "a float on the left")
    S.equal(xyz(a + True), (2.0, 3.0, 4.0), "a bool is an integer")
    S.raises(TypeError, None, lambda: a + (1, 1, 1))
    S.raises(TypeError, None, lambda: a + "1")
    S.raises(TypeError, None, lambda: a // 2)
    S.equal(xyz(-a), (-1.0, -2.0, -3.0), "negation")
    S.equal(xyz(+b), (0.5, -1.0, 2.0), "unary plus")
    S.check(+b is not b, "unary plus makes a new object")
    S.equal(xyz(abs(b)), (0.5, 1.0, 2.0), "abs")
    S.equal((bool(float3(0, 0, 0)), bool(float3(0, 0, 1e-30))), (False, True), "truth")
    S.equal(hash(float3(1, 2, 3)), hash(float3(1, 2, 3)), "equal components hash alike")
    S.check(hash(float3(1, 2, 3)) != hash(float3(3, 2, 1)), "the hash depends on the order")
    third = float3(1, 1, 1) / 3
    S.equal(third.x, float(__import__("ctypes").c_float(1 / 3).value), "single-precision arithmetic")


def test_float4x3():
    m = float4x3(1, 2, "ignored")
    S.equal(str(m), "((1, 0, 0), (0, 1, 0), (0, 0, 1), (0, 0, 0))", "the identity")
    S.equal(float4x3.__doc__, "float4x3", "documentation")
    S.check(repr(m).startswith("<demoMath.float4x3 object"), "no repr of its own")
    S.raises(TypeError, None, lambda: m + m)


def test_functions():
    S.equal(M.dot((1, 2, 3), 2), 12.0, "dot with a number")
    S.equal(M.dot(float3(1, 0, 0), (0, 1, 0)), 0.0, "dot of perpendicular vectors")
    S.equal(xyz(M.cross((1, 0, 0), (0, 1, 0))), (0.0, 0.0, 1.0), "cross x, y")
    S.equal(xyz(M.cross((0, 1, 0), (1, 0, 0))), (0.0, 0.0, -1.0), "cross y, x")
    S.equal(xyz(M.normalize((0, 0, 0))), (0.0, 0.0, 0.0), "normalize of zero")
    S.near(xyz(M.normalize((3, 0, 4))), (0.6, 0.0, 0.8), "normalize")
    S.near(M.length((3, 4, 0)), 5.0, "length")
    S.near(M.distance((1, 1, 1), float3(1, 4, 5)), 5.0, "distance")
    S.near(M.length(1), math.sqrt(3), "a number for all three")
    S.raises(TypeError, None, M.length, "abc")
    S.raises(TypeError, None, M.dot, (1, 2, "x"), 1)
    S.raises(TypeError, "cross() takes exactly 2 arguments (1 given)", M.cross, (1, 0, 0))
    c = M.colorUnpack(0x80FF0000)
    S.near(c, (1.0, 0.0, 0.0, 128 * 0.003921569), "colorUnpack")
    S.near(M.colorUnpack(0x00000080), (0.0, 0.0, 128 * 0.003921569, 0.0), "the blue byte")
    S.raises(TypeError, None, M.colorUnpack, "red")


def rotation_z_90():
    # Built with mul from the identity is not possible; the matrix stack's top gives one.
    import render
    s = render.MatrixStack()
    s.rotate(0, 0, 1, math.pi / 2)
    return s.top()


def translation(x, y, z):
    import render
    s = render.MatrixStack()
    s.translate(x, y, z)
    return s.top()


def test_mul():
    m = float4x3()
    S.equal(xyz(M.mul((1, 2, 3), m)), (1.0, 2.0, 3.0), "a point through the identity")
    S.raises(TypeError, "Unexpected type combination 'demoMath.float4x3', 'tuple'.", M.mul, m, (1, 2, 3))
    S.raises(TypeError, "Unexpected type combination 'tuple', 'int'.", M.mul, (1, 2, 3), 1)
    t, r = translation(1, 0, 0), rotation_z_90()
    S.near(xyz(M.mul((0, 0, 0), M.mul(t, r))), (0.0, 1.0, 0.0), "mul(t, r) translates first")
    S.near(xyz(M.mul((0, 0, 0), M.mul(r, t))), (1.0, 0.0, 0.0), "mul(r, t) rotates first")
    S.near(xyz(M.mul((1, 0, 0), r)), (0.0, 1.0, 0.0), "a quarter turn about z takes x to y")


def test_random():
    M.randSeed(1234)
    got = [M.randInt() for _ in range(5)]
    S.equal(got, lcg(1234, 5), "randInt follows the shared generator")
    M.randSeed(1234)
    S.equal([M.randInt() for _ in range(5)], got, "randSeed repeats the sequence")
    M.randSeed(7)
    r = lcg(7, 2)
    S.near(M.randFloat(), r[0] * 0.00003051851, "randFloat")
    S.near(M.randRange(2, 4), 2 + r[1] * 0.00003051851 * 2, "randRange")
    S.equal({M.randRange(5, 5) for _ in range(20)}, {5.0}, "randRange(5, 5) is always 5")
    S.check(all(0 <= M.randFloat() <= 1 for _ in range(1000)), "randFloat lies in 0..1")
    S.raises(TypeError, None, M.randSeed, "x")


def test_docs():
    S.equal(M.__doc__, None, "the module has no documentation")
    S.equal(M.normalize.__doc__, "normalize(v)\n\nReturns the normalized vector v / length(v). ", "normalize's")
    S.equal(M.randInt.__doc__, "randInt() -> value\n\nReturns random integer.", "randInt's")
    names = ["colorUnpack", "cross", "distance", "dot", "length", "mul", "normalize", "randFloat", "randInt",
             "randRange", "randSeed", "float3", "float4x3"]
    S.equal(sorted(n for n in dir(M) if not n.startswith("_")), sorted(names), "the module's contents")


def test_many_objects():
    # Enough live objects to need several blocks of the free list, then all of them freed.
    vs = [float3(i, i, i) for i in range(5000)]
    S.equal(sum(v.x for v in vs), sum(range(5000)), "many live vectors keep their values")
    del vs
    S.equal(xyz(float3(1, 2, 3) + float3(1, 1, 1)), (2.0, 3.0, 4.0), "vectors after freeing")


def run():
    for test in [test_float3, test_float4x3, test_functions, test_mul, test_random, test_docs, test_many_objects]:
        try:
            test()
        except BaseException as e:
            import traceback
            traceback.print_exc()
            S.check(False, "%s raised %r" % (test.__name__, e))
    return S.finish()
