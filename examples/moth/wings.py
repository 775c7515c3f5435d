# Shapes shared by the moth's effects, imported with demo.importModule.
import math


def flutter(time, rate):
    """Wing scale between 0.6 and 1 as the moth beats its wings."""
    return 0.8 + 0.2 * math.sin(time * rate * 2 * math.pi)


def circle(time, radius, speed):
    """A point on a circle around the screen's centre."""
    angle = time * speed
    return (radius * math.cos(angle), radius * 0.5 * math.sin(angle))
