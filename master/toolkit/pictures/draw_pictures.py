#!/usr/bin/python3
"""Draws the compiled-in pictures of the desktop programs at their fixed sizes, writes the two
resource files that list them, and draws the marker pictures of the installation. Run by hand
after changing the table (needs python3-pil); the outputs are committed, so the build needs
nothing of this.

    /usr/bin/python3 master/toolkit/pictures/draw_pictures.py
"""
import math
import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"

GREEN, RED, BLUE, MAGENTA = (0, 128, 40), (210, 30, 30), (30, 90, 220), (170, 0, 127)
GREY, ORANGE, DARK, TEAL = (130, 130, 130), (235, 140, 0), (60, 60, 60), (0, 140, 150)
YELLOW, WHITE, PURPLE = (240, 200, 0), (255, 255, 255), (120, 60, 170)

# path under the prefix -> (width, height, shape, colour, mark). Shapes: "disc", "box", "plain"
# (the mark alone), "banner", "picture". Marks: a text, or one of the drawn symbols below.
MASTER = {
    "pending.png": (16, 16, "disc", MAGENTA, "clock"),
    "running.png": (16, 16, "disc", BLUE, "play"),
    "valid.png": (16, 16, "disc", GREEN, "check"),
    "error.png": (16, 16, "disc", RED, "cross"),
    "cancelled.png": (16, 16, "disc", GREY, "slash"),
    "obsolete.png": (16, 16, "disc", ORANGE, "!"),
    "completed_gray.png": (16, 16, "disc", GREY, "check"),
    "warning.png": (16, 16, "triangle", YELLOW, "!"),
    "information.png": (16, 16, "disc", BLUE, "i"),
    "tick.png": (16, 16, "plain", GREEN, "check"),
    "block.png": (16, 16, "box", TEAL, "B"),
    "block_unloaded.png": (16, 16, "box", GREY, "B"),
    "at_pending.png": (16, 16, "box", MAGENTA, "clock"),
    "at_running.png": (16, 16, "box", BLUE, "play"),
    "at_failed.png": (16, 16, "box", RED, "cross"),
    "at_cancelled.png": (16, 16, "box", GREY, "slash"),
    "project.png": (16, 16, "box", PURPLE, "P"),
    "pending32.png": (32, 32, "disc", MAGENTA, "clock"),
    "error32.png": (32, 32, "disc", RED, "cross"),
    "cancelled32.png": (32, 32, "disc", GREY, "slash"),
    "warning32.png": (32, 32, "triangle", YELLOW, "!"),
    "information32.png": (32, 32, "disc", BLUE, "i"),
    "valid32.png": (30, 30, "disc", GREEN, "check"),
    "obsolete32.png": (30, 30, "disc", ORANGE, "!"),
    "monitor.png": (16, 16, "box", DARK, "queue"),
    "jobqueue_engines.png": (32, 16, "box", TEAL, "E"),
    "jobqueue_pending.png": (32, 16, "box", MAGENTA, "clock"),
    "jobqueue_running.png": (32, 16, "box", BLUE, "play"),
    "jobqueue_failed.png": (32, 16, "box", RED, "cross"),
    "new.png": (16, 16, "box", WHITE, "plus"),
    "open.png": (16, 16, "box", YELLOW, "folder"),
    "save.png": (16, 16, "box", BLUE, "S"),
    "help.png": (16, 16, "disc", BLUE, "?"),
    "close.png": (16, 16, "plain", DARK, "cross"),
    "add.png": (16, 16, "plain", GREEN, "plus"),
    "delete.png": (16, 16, "plain", RED, "cross"),
    "edit.png": (16, 16, "plain", DARK, "pen"),
    "cut.png": (16, 16, "plain", DARK, "scissors"),
    "extract.png": (16, 16, "box", TEAL, "arrow"),
    "folder.png": (16, 16, "plain", YELLOW, "folder"),
    "image.png": (16, 16, "box", TEAL, "mountain"),
    "mask.png": (16, 16, "box", DARK, "M"),
    "find.png": (16, 16, "plain", DARK, "lens"),
    "clearFind.png": (16, 16, "plain", RED, "cross"),
    "more.png": (16, 16, "plain", DARK, "down"),
    "less.png": (16, 16, "plain", DARK, "up"),
    "next.png": (16, 16, "plain", GREEN, "arrow"),
    "addPhotos.png": (16, 16, "box", TEAL, "plus"),
    "addPhotoDir.png": (16, 16, "box", YELLOW, "plus"),
    "removePhotos.png": (16, 16, "box", RED, "minus"),
    "checkImageFiles.png": (16, 16, "box", GREEN, "check"),
    "downsampleImages.png": (16, 16, "box", TEAL, "down"),
    "tags.png": (16, 16, "box", ORANGE, "T"),
    "sketchfab.png": (16, 16, "disc", BLUE, "up"),
    "tileSelection.png": (16, 16, "box", TEAL, "grid"),
    "viewer_preview.png": (16, 16, "box", DARK, "mountain"),
    "developLeft.png": (16, 16, "plain", DARK, "left"),
    "developRight.png": (16, 16, "plain", DARK, "arrow"),
    "colors.png": (20, 20, "disc", ORANGE, "C"),
    "surfaceConstraints.png": (20, 20, "box", TEAL, "mountain"),
    "help24.png": (24, 24, "disc", BLUE, "?"),
    "next24.png": (24, 24, "disc", GREEN, "arrow"),
    "back24.png": (24, 24, "disc", GREEN, "left"),
    "close12.png": (12, 12, "plain", DARK, "cross"),
    "close12_white.png": (12, 12, "plain", WHITE, "cross"),
    "selectAll.png": (12, 12, "box", BLUE, "check"),
    "selectNone.png": (12, 12, "box", GREY, ""),
    "editable10.png": (10, 10, "plain", DARK, "pen"),
    "default.png": (8, 8, "disc", GREEN, ""),
    "addressMenuArrow.png": (5, 7, "plain", DARK, "right"),
    "new32.png": (32, 32, "box", WHITE, "plus"),
    "cut32.png": (32, 32, "plain", DARK, "scissors"),
    "edit32.png": (32, 32, "plain", DARK, "pen"),
    "extract32.png": (32, 32, "box", TEAL, "arrow"),
    "downsample32.png": (32, 32, "box", TEAL, "down"),
    "checkimages32.png": (32, 32, "box", GREEN, "check"),
    "color_equalization32.png": (32, 32, "disc", ORANGE, "C"),
    "gps32.png": (32, 32, "disc", TEAL, "GPS"),
    "replace32.png": (32, 32, "box", BLUE, "arrow"),
    "sketchfab32.png": (32, 32, "disc", BLUE, "up"),
    "advancedSettings.png": (32, 32, "disc", DARK, "gear"),
    "export32.png": (48, 48, "box", TEAL, "arrow"),
    "viewer/home.png": (24, 24, "box", DARK, "house"),
    "viewer/hand.png": (24, 24, "box", DARK, "H"),
    "viewer/orbit.png": (24, 24, "box", DARK, "orbit"),
    "wireframe.png": (24, 24, "box", DARK, "grid"),
    "texture.png": (24, 24, "box", TEAL, "mountain"),
    "camera_more.png": (32, 32, "box", DARK, "plus"),
    "camera_less.png": (32, 32, "box", DARK, "minus"),
    "3dview_vertical.png": (24, 300, "picture", DARK, "3D"),
    "welcome/welcome_bg.png": (640, 480, "welcome", (40, 70, 110), ""),
    "welcome/windowLittle.png": (158, 126, "picture", TEAL, "window"),
    "logo.png": (160, 38, "picture", WHITE, "Lumivox"),
    "lvx.png": (185, 32, "picture", WHITE, "LVX"),
    "toolBar_stamp.png": (380, 32, "picture", (230, 235, 242), "Lumivox"),
    "action_bg.png": (64, 64, "picture", (230, 235, 242), ""),
}
MASTER.update({"workflow%d.png" % step: (680, 24, "banner", None, step) for step in range(1, 7)})

UI_COMPONENTS = {
    "export.png": (16, 16, "box", TEAL, "arrow"),
    "open.png": (16, 16, "box", YELLOW, "folder"),
    "grid.png": (16, 16, "box", TEAL, "grid"),
    "earth.png": (16, 16, "disc", BLUE, "globe"),
    "user.png": (16, 16, "disc", ORANGE, "U"),
    "axis.png": (16, 16, "plain", DARK, "axis"),
    "delete10.png": (10, 10, "plain", RED, "cross"),
    "editable10.png": (10, 10, "plain", DARK, "pen"),
    "default.png": (8, 8, "disc", GREEN, ""),
}

GIFS = {"running.gif": (16, 12), "running32.gif": (32, 24)}

WORKFLOW_STEPS = ["Photos", "Photo properties", "Aerotriangulation", "Reconstruction", "Production",
                  "Complete"]


def font(size):
    return ImageFont.truetype(FONT, max(6, int(size)))


def contrast(colour):
    return DARK if colour is None or sum(colour) > 600 else WHITE


def symbol(draw, box, mark, colour):
    """Draws a mark inside box = (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    line = max(1, round(min(w, h) / 8))
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2

    def p(fx, fy):
        return (x0 + fx * w, y0 + fy * h)

    if mark == "check":
        draw.line([p(0.15, 0.55), p(0.42, 0.8), p(0.85, 0.2)], fill=colour, width=line + 1)
    elif mark == "cross":
        draw.line([p(0.2, 0.2), p(0.8, 0.8)], fill=colour, width=line + 1)
        draw.line([p(0.2, 0.8), p(0.8, 0.2)], fill=colour, width=line + 1)
    elif mark == "slash":
        draw.line([p(0.25, 0.8), p(0.75, 0.2)], fill=colour, width=line + 1)
    elif mark in ("plus", "minus"):
        draw.line([p(0.2, 0.5), p(0.8, 0.5)], fill=colour, width=line + 1)
        if mark == "plus":
            draw.line([p(0.5, 0.2), p(0.5, 0.8)], fill=colour, width=line + 1)
    elif mark == "play":
        draw.polygon([p(0.3, 0.2), p(0.8, 0.5), p(0.3, 0.8)], fill=colour)
    elif mark == "clock":
        draw.ellipse([p(0.18, 0.18), p(0.82, 0.82)], outline=colour, width=line)
        draw.line([p(0.5, 0.5), p(0.5, 0.28)], fill=colour, width=line)
        draw.line([p(0.5, 0.5), p(0.68, 0.5)], fill=colour, width=line)
    elif mark in ("arrow", "left", "right", "up", "down"):
        points = {"arrow": [p(0.15, 0.35), p(0.55, 0.35), p(0.55, 0.15), p(0.9, 0.5),
                            p(0.55, 0.85), p(0.55, 0.65), p(0.15, 0.65)],
                  "left": [p(0.85, 0.35), p(0.45, 0.35), p(0.45, 0.15), p(0.1, 0.5),
                           p(0.45, 0.85), p(0.45, 0.65), p(0.85, 0.65)],
                  "right": [p(0.0, 0.0), p(1.0, 0.5), p(0.0, 1.0)],
                  "up": [p(0.15, 0.65), p(0.5, 0.25), p(0.85, 0.65)],
                  "down": [p(0.15, 0.35), p(0.5, 0.75), p(0.85, 0.35)]}[mark]
        draw.polygon(points, fill=colour)
    elif mark == "folder":
        draw.rectangle([p(0.08, 0.3), p(0.92, 0.85)], fill=colour, outline=DARK)
        draw.rectangle([p(0.08, 0.18), p(0.45, 0.3)], fill=colour, outline=DARK)
    elif mark == "pen":
        draw.line([p(0.2, 0.8), p(0.8, 0.2)], fill=colour, width=line + 1)
        draw.polygon([p(0.1, 0.9), p(0.2, 0.65), p(0.35, 0.8)], fill=colour)
    elif mark == "scissors":
        draw.ellipse([p(0.1, 0.6), p(0.4, 0.9)], outline=colour, width=line)
        draw.ellipse([p(0.6, 0.6), p(0.9, 0.9)], outline=colour, width=line)
        draw.line([p(0.35, 0.65), p(0.75, 0.1)], fill=colour, width=line)
        draw.line([p(0.65, 0.65), p(0.25, 0.1)], fill=colour, width=line)
    elif mark == "lens":
        draw.ellipse([p(0.1, 0.1), p(0.65, 0.65)], outline=colour, width=line + 1)
        draw.line([p(0.6, 0.6), p(0.9, 0.9)], fill=colour, width=line + 1)
    elif mark == "mountain":
        draw.polygon([p(0.05, 0.85), p(0.38, 0.3), p(0.6, 0.6), p(0.75, 0.45), p(0.95, 0.85)],
                     fill=colour)
    elif mark == "grid":
        for f in (0.2, 0.5, 0.8):
            draw.line([p(f, 0.15), p(f, 0.85)], fill=colour, width=line)
            draw.line([p(0.15, f), p(0.85, f)], fill=colour, width=line)
    elif mark == "queue":
        for f in (0.25, 0.5, 0.75):
            draw.line([p(0.2, f), p(0.8, f)], fill=colour, width=line + 1)
    elif mark == "gear":
        for k in range(8):
            a = k * math.pi / 4
            draw.line([(cx, cy), (cx + 0.42 * w * math.cos(a), cy + 0.42 * h * math.sin(a))],
                      fill=colour, width=line + 1)
        draw.ellipse([p(0.25, 0.25), p(0.75, 0.75)], fill=colour)
    elif mark == "house":
        draw.polygon([p(0.1, 0.5), p(0.5, 0.12), p(0.9, 0.5)], fill=colour)
        draw.rectangle([p(0.22, 0.5), p(0.78, 0.88)], fill=colour)
    elif mark == "orbit":
        draw.ellipse([p(0.1, 0.3), p(0.9, 0.7)], outline=colour, width=line)
        draw.ellipse([p(0.38, 0.38), p(0.62, 0.62)], fill=colour)
    elif mark == "globe":
        draw.ellipse([p(0.15, 0.15), p(0.85, 0.85)], outline=colour, width=line)
        draw.line([p(0.15, 0.5), p(0.85, 0.5)], fill=colour, width=line)
        draw.ellipse([p(0.35, 0.15), p(0.65, 0.85)], outline=colour, width=line)
    elif mark == "axis":
        draw.line([p(0.2, 0.8), p(0.9, 0.8)], fill=RED, width=line + 1)
        draw.line([p(0.2, 0.8), p(0.2, 0.1)], fill=GREEN, width=line + 1)
        draw.line([p(0.2, 0.8), p(0.6, 0.4)], fill=BLUE, width=line + 1)
    elif mark == "window":
        draw.rectangle([p(0.1, 0.1), p(0.9, 0.9)], fill=WHITE, outline=DARK, width=2)
        draw.rectangle([p(0.1, 0.1), p(0.9, 0.22)], fill=(40, 70, 110))
        draw.rectangle([p(0.15, 0.3), p(0.35, 0.85)], fill=(220, 225, 235))
        draw.polygon([p(0.42, 0.85), p(0.6, 0.45), p(0.72, 0.65), p(0.8, 0.55), p(0.88, 0.85)],
                     fill=colour)
    elif mark:
        f = font(h * (0.7 if len(mark) == 1 else 0.9 / max(1, len(mark) / 2.2)))
        draw.text((cx, cy), mark, fill=colour, font=f, anchor="mm")


def draw_icon(width, height, shape, colour, mark):
    image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    box = (0, 0, width - 1, height - 1)
    if shape == "disc":
        draw.ellipse(box, fill=colour, outline=DARK if colour == WHITE else None)
        symbol(draw, (width * 0.15, height * 0.15, width * 0.85, height * 0.85), mark,
               contrast(colour))
    elif shape == "triangle":
        draw.polygon([(width / 2, 0), (width - 1, height - 1), (0, height - 1)], fill=colour,
                     outline=DARK)
        symbol(draw, (width * 0.25, height * 0.3, width * 0.75, height * 0.95), mark, DARK)
    elif shape == "box":
        radius = max(1, min(width, height) // 5)
        draw.rounded_rectangle(box, radius=radius, fill=colour, outline=DARK)
        symbol(draw, (width * 0.12, height * 0.12, width * 0.88, height * 0.88), mark,
               contrast(colour))
    elif shape == "plain":
        symbol(draw, box, mark, colour)
    elif shape == "picture":
        for y in range(height):  # a soft vertical gradient behind the mark
            shade = tuple(max(0, min(255, int(c * (1.0 - 0.25 * y / height)))) for c in colour)
            draw.line([(0, y), (width, y)], fill=shade)
        if mark == "window":
            symbol(draw, box, mark, TEAL)
        elif mark:
            vertical = height > width
            f = font(min(height * 0.6, width * 0.5) if not vertical else width * 0.5)
            draw.text((width / 2, height / 2), mark, fill=contrast(colour), font=f, anchor="mm")
    elif shape == "welcome":
        # The welcome page's titles are white on a band in the colour; its texts are dark on the
        # light body under it.
        band = 112
        for y in range(height):
            if y < band:
                shade = tuple(int(c * (1.0 - 0.3 * y / band)) for c in colour)
            else:
                t = (y - band) / (height - band)
                shade = tuple(int(250 - 22 * t) for _ in range(3))
            draw.line([(0, y), (width, y)], fill=shade)
    elif shape == "banner":
        return draw_banner(width, height, mark)
    return image


def draw_banner(width, height, step):
    image = Image.new("RGBA", (width, height), (63, 63, 63, 255))
    draw = ImageDraw.Draw(image)
    cell = width / len(WORKFLOW_STEPS)
    f = font(11)
    for index, name in enumerate(WORKFLOW_STEPS):
        x0, x1 = index * cell, (index + 1) * cell - 2
        done, current = index + 1 < step, index + 1 == step
        fill = (0, 150, 70) if done else (30, 110, 220) if current else (90, 90, 90)
        draw.polygon([(x0, 0), (x1 - 8, 0), (x1, height / 2), (x1 - 8, height - 1), (x0, height - 1),
                      (x0 + 8, height / 2)], fill=fill)
        draw.text(((x0 + x1) / 2 + 2, height / 2), "%d %s" % (index + 1, name), fill=WHITE, font=f,
                  anchor="mm")
    return image


def draw_spinner(size, frames):
    images = []
    for frame in range(frames):
        image = Image.new("RGB", (size, size), (255, 255, 255))
        draw = ImageDraw.Draw(image)
        c, r = (size - 1) / 2, size * 0.4
        for k in range(12):
            a = 2 * math.pi * (k / 12 + frame / frames)
            fade = 60 + 180 * ((k + 1) / 12)
            shade = (int(255 - fade * 0.9), int(255 - fade * 0.6), 255)
            x, y = c + r * math.cos(a), c + r * math.sin(a)
            d = max(1, size / 12)
            draw.ellipse([x - d, y - d, x + d, y + d], fill=shade)
        images.append(image.convert("P", palette=Image.ADAPTIVE))
    return images


def write_set(prefix, folder, table, gifs):
    entries = []
    for path, (width, height, shape, colour, mark) in sorted(table.items()):
        target = os.path.join(HERE, folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        draw_icon(width, height, shape, colour, mark).save(target, optimize=True)
        entries.append(path)
    for path, (size, frames) in sorted(gifs.items()):
        images = draw_spinner(size, frames)
        target = os.path.join(HERE, folder, path)
        images[0].save(target, save_all=True, append_images=images[1:], duration=80, loop=0,
                       disposal=2, optimize=False)
        entries.append(path)
    lines = ['<!DOCTYPE RCC><RCC version="1.0">', '<qresource prefix="/%s">' % prefix]
    lines += ['    <file alias="%s">%s/%s</file>' % (e, folder, e) for e in sorted(entries)]
    lines += ["</qresource>", "</RCC>", ""]
    with open(os.path.join(HERE, "%s.qrc" % folder), "w") as out:
        out.write("\n".join(lines))


# The viewer's marker pictures, read from the installation's "resources" folder at run time.
INSTALLED = {
    "center.png": (32, 32, "disc", ORANGE, "+"),
    "focus.png": (32, 32, "disc", BLUE, "F"),
    "controlPoint.png": (32, 32, "disc", YELLOW, "check"),
    "controlPointInvalid.png": (32, 32, "disc", GREY, "cross"),
}


# The head-up display's bars (stretched over the view's width), compass and loading icons.
HUD = {
    "bg1.png": (4, 28, "bar", (20, 30, 50), ""),
    "bg2.png": (4, 24, "bar", (20, 30, 50), ""),
    "compass.png": (32, 32, "compass", RED, "N"),
    "loading_off.png": (32, 32, "disc", GREY, ""),
    "loading_on.png": (32, 32, "loading", BLUE, ""),
}


def draw_hud(width, height, shape, colour, mark):
    image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    if shape == "bar":  # translucent, darker towards the view's edge
        for y in range(height):
            draw.line([(0, y), (width, y)], fill=colour + (int(120 + 80 * y / height),))
    elif shape == "compass":
        c = width / 2
        draw.ellipse((1, 1, width - 2, height - 2), fill=(255, 255, 255, 170), outline=DARK)
        draw.polygon([(c, 2), (c + 6, c), (c - 6, c)], fill=colour)
        draw.polygon([(c, height - 3), (c + 6, c), (c - 6, c)], fill=DARK)
    elif shape == "loading":  # a ring with one bright quarter, read as turning
        draw.ellipse((2, 2, width - 3, height - 3), outline=GREY, width=5)
        draw.arc((2, 2, width - 3, height - 3), 270, 360, fill=colour, width=5)
    else:
        return draw_icon(width, height, shape, colour, mark)
    return image


def sky_colour(z):
    """The sky's colour in a direction of height z (unit vector): zenith to horizon, then ground."""
    zenith, horizon, ground = (60, 115, 200), (205, 222, 240), (110, 102, 88)
    if z >= 0:
        return tuple(int(h + (s - h) * min(1.0, z * 1.6)) for s, h in zip(zenith, horizon))
    return tuple(int(h + (g - h) * min(1.0, -z * 8)) for g, h in zip(ground, horizon))


# Cube map faces +X, -X, +Y, -Y, +Z, -Z: the direction of the face coordinates s, t in [-1, 1].
SKY_FACES = [lambda s, t: (1, -t, -s), lambda s, t: (-1, -t, s), lambda s, t: (s, 1, t),
             lambda s, t: (s, -1, -t), lambda s, t: (s, -t, 1), lambda s, t: (-s, -t, -1)]


def draw_sky(folder, size=128):
    for index, face in enumerate(SKY_FACES):
        image = Image.new("RGB", (size, size))
        for row in range(size):
            t = 2 * (1 - (row + 0.5) / size) - 1  # pictures are read bottom row first
            for column in range(size):
                x, y, z = face(2 * (column + 0.5) / size - 1, t)
                image.putpixel((column, row), sky_colour(z / math.sqrt(x * x + y * y + z * z)))
        image.save(os.path.join(HERE, "..", "..", folder, "sky_%d.jpg" % index), quality=90)


def write_installed(folder, table):
    for path, (width, height, shape, colour, mark) in sorted(table.items()):
        target = os.path.join(HERE, "..", "..", folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        draw_hud(width, height, shape, colour, mark).save(target, optimize=True)


write_set("LVXMaster", "master", MASTER, GIFS)
write_set("UiComponents", "ui_components", UI_COMPONENTS, {})
write_installed("resources", INSTALLED)
write_installed("resources", HUD)
draw_sky("resources")
