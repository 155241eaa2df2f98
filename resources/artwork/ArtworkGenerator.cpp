// Paints Kestrun's artwork: the panel's background picture (the front of an amplifier head)
// and the application icon at 16, 32, 48 and 256 pixels. Every texture comes from a hashed,
// seeded noise function, so a run reproduces the same pictures on the same fonts.
//
// Usage: kestrun_artwork <resources directory>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>
#include <iostream>

namespace
{
    // Picture size in pixels. paintBackground places the grille and the control strip as fractions
    // of these, so changing them rescales that layout. The 110 and 64 pixel corner caps and the
    // fixed-pixel shading bands keep their size.
    constexpr int pictureWidth = 2140;
    constexpr int pictureHeight = 735;
    // Added to every salt inside hashToUnit, so changing it alters every texture in the picture
    // and the icons at once. Each run still reproduces the same pictures.
    constexpr uint32_t seed = 0x4b455354;

    // Maps an integer lattice point and a salt to a pseudo-random fraction in [0, 1). The
    // coordinates and salt are multiplied by odd constants and XORed, then mixed with shifts and a
    // multiply. Equal inputs always give the same value. Each salt gives its own
    // independent-looking field.
    float hashToUnit (int x, int y, uint32_t salt) noexcept
    {
        auto h = (uint32_t) x * 0x8da6b343u ^ (uint32_t) y * 0xd8163841u ^ (salt + seed) * 0xcb1ab31fu;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        // Keeps the low 24 bits, which a float holds exactly, and divides by 2^24. The result
        // never reaches 1: the largest, 0xffffff, gives 0.99999994.
        return (float) (h & 0xffffffu) / 16777216.0f;
    }

    // Smooth noise. It hashes the four lattice corners around (x, y) and blends them with
    // smoothstep weights. The result stays within [0, 1], has no jumps, and flattens at whole
    // coordinates, so the lattice leaves no visible creases.
    float valueNoise (float x, float y, uint32_t salt) noexcept
    {
        // Uses floor rather than a cast, so a negative coordinate such as -0.3 lands in cell -1
        // with fraction 0.7. The grille cloth's wander can push coordinates just below zero.
        const auto x0 = (int) std::floor (x);
        const auto y0 = (int) std::floor (y);
        const auto fx = x - (float) x0;
        const auto fy = y - (float) y0;
        // Smoothstep 3t² - 2t³: t = 0.5 gives 0.5, and t = 0.25 gives 0.15625.
        const auto sx = fx * fx * (3.0f - 2.0f * fx);
        const auto sy = fy * fy * (3.0f - 2.0f * fy);
        const auto top = juce::jmap (sx, hashToUnit (x0, y0, salt), hashToUnit (x0 + 1, y0, salt));
        const auto bottom = juce::jmap (sx, hashToUnit (x0, y0 + 1, salt), hashToUnit (x0 + 1, y0 + 1, salt));
        return juce::jmap (sy, top, bottom);
    }

    // Sums octaves of valueNoise, each at twice the frequency and half the weight of the one
    // before. Dividing by the summed weights keeps the result in [0, 1]. For example, 3 octaves
    // weigh 0.5, 0.25 and 0.125, which total 0.875. The caller must pass at least one octave, or
    // total stays 0.
    float fractalNoise (float x, float y, uint32_t salt, int octaves) noexcept
    {
        auto sum = 0.0f;
        auto amplitude = 0.5f;
        auto total = 0.0f;

        for (int i = 0; i < octaves; ++i)
        {
            // Each octave hashes with salt + i, so the octaves do not share lattice values. The
            // salts the callers pass are spaced so that their octave ranges do not overlap.
            sum += amplitude * valueNoise (x, y, salt + (uint32_t) i);
            total += amplitude;
            x *= 2.0f;
            y *= 2.0f;
            amplitude *= 0.5f;
        }

        return sum / total;
    }

    // Distance to the nearest of one jittered point per cell: the pebbles of a vinyl grain.
    float cellDistance (float x, float y, uint32_t salt) noexcept
    {
        // Each integer cell holds one point, offset into the cell by two hashed fractions. Only
        // the 3 x 3 block of cells around the sample is searched.
        const auto cx = (int) std::floor (x);
        const auto cy = (int) std::floor (y);
        // The sample's own cell always holds a point with a squared distance below 2, so this
        // starting value of 4 is always replaced.
        auto nearest = 4.0f;

        for (int j = cy - 1; j <= cy + 1; ++j)
            for (int i = cx - 1; i <= cx + 1; ++i)
            {
                const auto dx = (float) i + hashToUnit (i, j, salt) - x;
                const auto dy = (float) j + hashToUnit (i, j, salt + 7) - y;
                nearest = juce::jmin (nearest, dx * dx + dy * dy);
            }

        // Squared distances are compared in the loop, and the square root is taken only once, on
        // the minimum.
        return std::sqrt (nearest);
    }

    // Rounds, then clamps to 0..255, so lighting sums that overshoot saturate instead of wrapping.
    // For example, 270.4 gives 255 and -3 gives 0.
    juce::uint8 toByte (float value) noexcept
    {
        return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (value));
    }

    template <typename PixelFunction>
    juce::Image paintPixels (int width, int height, PixelFunction&& pixelAt)
    {
        // The image is left uncleared because pixelAt sets every pixel. It is called once per
        // pixel, row by row.
        juce::Image image (juce::Image::ARGB, width, height, false);
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                data.setPixelColour (x, y, pixelAt (x, y));

        return image;
    }

    // Black vinyl with a pebbled grain, lit from the upper left.
    juce::Image paintVinyl (int width, int height)
    {
        // A height field in [0, 1]. A pebble rises to 1 at each jittered point (cells are 5.5
        // pixels wide) and falls to 0 one cell away. It is squared for rounded tops, then blended
        // 3:1 with fine noise.
        const auto heightAt = [] (float x, float y) {
            const auto pebble = 1.0f - juce::jmin (1.0f, cellDistance (x / 5.5f, y / 5.5f, 11));
            return 0.75f * pebble * pebble + 0.25f * fractalNoise (x / 3.0f, y / 3.0f, 23, 2);
        };

        return paintPixels (width, height, [&] (int x, int y) {
            const auto fx = (float) x;
            const auto fy = (float) y;
            const auto h = heightAt (fx, fy);
            // Forward differences one pixel right and one pixel down approximate the surface
            // slope. light mixes them with fixed negative weights, so a pixel whose height falls
            // to the right or downwards is brightened, and a rising one is darkened.
            const auto slopeX = heightAt (fx + 1.0f, fy) - h;
            const auto slopeY = heightAt (fx, fy + 1.0f) - h;
            const auto light = -0.6f * slopeX - 0.8f * slopeY;
            const auto mottling = fractalNoise (fx / 90.0f, fy / 90.0f, 31, 3) - 0.5f;
            // A base level of 23 out of 255 keeps the vinyl near black, and the blue is raised by
            // 4%. For example, light 0, h 0.5 and mottling 0 give 26, with blue 27.04, which
            // rounds to 27.
            const auto level = 23.0f + 40.0f * light + 6.0f * h + 8.0f * mottling;
            return juce::Colour (toByte (level), toByte (level), toByte (level * 1.04f)); });
    }

    // Plain-woven grille cloth: dark threads with silver flecks, slightly uneven like real cloth.
    juce::Image paintGrilleCloth (int width, int height)
    {
        // The weave's period in pixels. Each column and each row of the checkerboard below is one
        // thread 4.5 pixels wide.
        constexpr float thread = 4.5f;

        return paintPixels (width, height, [&] (int x, int y) {
            // Each row is shifted sideways, and each column up or down, by up to ±0.75 pixel of
            // slow noise. This makes the threads wander instead of running perfectly straight.
            const auto fx = (float) x + 1.5f * (fractalNoise ((float) y / 160.0f, 0.5f, 41, 2) - 0.5f);
            const auto fy = (float) y + 1.5f * (fractalNoise ((float) x / 160.0f, 0.5f, 43, 2) - 0.5f);
            const auto column = (int) std::floor (fx / thread);
            const auto row = (int) std::floor (fy / thread);
            const auto across = fx / thread - (float) column;
            const auto along = fy / thread - (float) row;
            // The weave is a checkerboard. Where column + row is even, the vertical thread lies on
            // top; otherwise the horizontal one does, giving the over-and-under pattern.
            const auto warpOnTop = ((column + row) & 1) == 0;

            // A half-sine across the width of the thread on top: 0 at its edges and 1 at its
            // centre. It shades each crossing as a rounded yarn.
            const auto profile = warpOnTop ? std::sin (juce::MathConstants<float>::pi * across)
                                           : std::sin (juce::MathConstants<float>::pi * along);
            // Each yarn twists dark and silver fibres together, so light streaks run along it.
            const auto threadIndex = (float) (warpOnTop ? column : 50000 + row);
            // Dividing by 11 stretches each silver fleck about eleven pixels along its thread,
            // whichever direction that thread runs.
            const auto lengthwise = (warpOnTop ? fy : fx) / 11.0f;
            // Only noise above 0.58 turns silver, and it reaches full silver at 0.83 because of
            // the factor 4. Row threads are indexed from 50000, which keeps their noise rows apart
            // from the column threads' rows.
            const auto silver = juce::jlimit (0.0f, 1.0f, (valueNoise (lengthwise, threadIndex * 1.7f, 53) - 0.58f) * 4.0f);
            // One axis is sampled five times as fast as the other, and the axes swap with the
            // thread's direction. This stretches the fibre texture differently on vertical and
            // horizontal threads.
            const auto fibre = fractalNoise (warpOnTop ? fx * 0.6f : fx * 3.0f, warpOnTop ? fy * 3.0f : fy * 0.6f, 59, 2);
            const auto folds = fractalNoise (fx / 240.0f, fy / 240.0f, 47, 2) - 0.5f;

            const auto base = juce::jmap (silver, 34.0f, 104.0f) + 22.0f * (fibre - 0.5f) + 20.0f * folds;
            // The profile scales brightness from 0.35 at a thread's edge to 1.1 at its centre. For
            // example, a dark thread with base 34 gives 11.9 at the edge and 37.4 at the centre.
            const auto level = base * (0.35f + 0.75f * profile);
            return juce::Colour (toByte (level * 1.02f), toByte (level), toByte (level * 0.95f)); });
    }

    // Dark brushed steel: long horizontal streaks with a soft anisotropic sheen.
    juce::Image paintBrushedMetal (int width, int height, float baseLevel)
    {
        return paintPixels (width, height, [&] (int x, int y) {
            const auto fx = (float) x;
            const auto fy = (float) y;
            // The noise is 338 times as fast down as across (1.3 against 1/260), so the streaks
            // run horizontally. Dividing x by 9 makes the fine grain into 9-pixel horizontal
            // dashes, one set per row.
            const auto streaks = fractalNoise (fx / 260.0f, fy * 1.3f, 61, 3) - 0.5f;
            const auto fine = hashToUnit (x / 9, y, 67) - 0.5f;
            // A Gaussian band across the width, peaking at 38% of it. It falls to about 37% of its
            // strength at 16% and at 60% of the width, adding up to 26 levels.
            const auto sheen = std::exp (-std::pow ((fx / (float) width - 0.38f) / 0.22f, 2.0f));
            const auto level = baseLevel + 26.0f * streaks + 7.0f * fine + 26.0f * sheen;
            return juce::Colour (toByte (level), toByte (level * 1.005f), toByte (level * 1.02f)); });
    }

    // Draws, in order: a shadow offset down and right, a radially shaded head lit from its upper
    // left, a dark rim, then two perpendicular slots 1.24 radii long. slotAngle turns the cross.
    void drawScrew (juce::Graphics& g, float cx, float cy, float radius, float slotAngle)
    {
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillEllipse (cx - radius + 1.5f, cy - radius + 2.5f, 2.0f * radius, 2.0f * radius);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFE8E8E8), cx - 0.5f * radius, cy - 0.6f * radius, juce::Colour (0xFF505050), cx + 0.7f * radius, cy + 0.8f * radius, true));
        g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
        g.setColour (juce::Colour (0xFF2A2A2A));
        g.drawEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, 0.8f);

        for (auto angle : { slotAngle, slotAngle + juce::MathConstants<float>::halfPi })
        {
            const auto dx = 0.62f * radius * std::cos (angle);
            const auto dy = 0.62f * radius * std::sin (angle);
            g.setColour (juce::Colour (0xFF1E1E1E));
            g.drawLine (cx - dx, cy - dy, cx + dx, cy + dy, 0.22f * radius);
        }
    }

    // A chrome corner cap on the top-left corner; the others are its mirror images.
    void drawCornerProtector (juce::Graphics& g, float size, const juce::AffineTransform& toCorner)
    {
        // The cap is built with its corner at the origin and its straight edges running along +x
        // and +y, with a curved inner edge. Mirroring transforms that map the origin to another
        // picture corner therefore fit it there.
        juce::Path cap;
        cap.startNewSubPath (0.0f, 0.0f);
        cap.lineTo (size, 0.0f);
        cap.quadraticTo (size * 0.95f, size * 0.25f, size * 0.62f, size * 0.38f);
        cap.quadraticTo (size * 0.38f, size * 0.62f, size * 0.25f, size * 0.95f);
        cap.quadraticTo (0.0f, size, 0.0f, size);
        cap.closeSubPath();
        cap.applyTransform (toCorner);

        // The shadow is drawn after the transform with a fixed offset, so every cap's shadow falls
        // down and to the right, mirrored or not.
        juce::DropShadow (juce::Colours::black.withAlpha (0.85f), 14, { 3, 6 }).drawForPath (g, cap);

        const auto bounds = cap.getBounds();
        // The gradient follows the transformed bounds, so the light runs from top left to bottom
        // right on all four caps.
        juce::ColourGradient chrome (juce::Colour (0xFFF2F2F2), bounds.getX(), bounds.getY(), juce::Colour (0xFF3A3A3A), bounds.getRight(), bounds.getBottom(), false);
        chrome.addColour (0.35, juce::Colour (0xFFA8A8A8));
        chrome.addColour (0.55, juce::Colour (0xFFDADADA));
        chrome.addColour (0.8, juce::Colour (0xFF6A6A6A));
        g.setGradientFill (chrome);
        g.fillPath (cap);
        g.setColour (juce::Colour (0xFF202020));
        g.strokePath (cap, juce::PathStrokeType (1.6f));

        // The rivet is placed 0.27 of the cap size in from both straight edges in local
        // coordinates, then transformed, so it lands correctly in every corner.
        const auto rivet = juce::Point<float> (size * 0.27f, size * 0.27f).transformedBy (toCorner);
        drawScrew (g, rivet.x, rivet.y, size * 0.08f, 0.0f);
    }

    // Lays the text out at the origin, converts the glyphs to outlines, then centres the outline's
    // bounding box on centre. Using the inked bounds rather than font metrics centres the visible
    // letters.
    juce::Path textPath (const juce::Font& font, const juce::String& text, juce::Point<float> centre)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        juce::Path path;
        glyphs.createPath (path);
        const auto bounds = path.getBounds();
        path.applyTransform (juce::AffineTransform::translation (centre.x - bounds.getCentreX(), centre.y - bounds.getCentreY()));
        return path;
    }

    void fillChrome (juce::Graphics& g, const juce::Path& path)
    {
        const auto bounds = path.getBounds();
        // A vertical gradient over the path's own height. Its sharp drop from the 42% to the 50%
        // stop gives the dark middle band of polished chrome.
        juce::ColourGradient chrome (juce::Colour (0xFFFFFFFF), 0.0f, bounds.getY(), juce::Colour (0xFF9A9A9A), 0.0f, bounds.getBottom(), false);
        chrome.addColour (0.42, juce::Colour (0xFFC8C8C8));
        chrome.addColour (0.5, juce::Colour (0xFF5C5C5C));
        chrome.addColour (0.62, juce::Colour (0xFF8A8A8A));
        g.setGradientFill (chrome);
        g.fillPath (path);
    }

    void drawNameplate (juce::Graphics& g, juce::Point<float> centre)
    {
        const juce::Font font ("Liberation Serif", 150.0f, juce::Font::bold | juce::Font::italic);
        const auto logo = textPath (font, "Kestrun", centre);

        // The order matters: shadow, then chrome fill, then a dark outline. Last comes a thin
        // white stroke moved up and left, which leaves a highlight only on edges facing that way.
        juce::DropShadow (juce::Colours::black.withAlpha (0.9f), 16, { 5, 9 }).drawForPath (g, logo);
        fillChrome (g, logo);
        g.setColour (juce::Colour (0xFF1A1A1A));
        g.strokePath (logo, juce::PathStrokeType (2.2f));
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.strokePath (logo, juce::PathStrokeType (0.8f), juce::AffineTransform::translation (-0.8f, -1.0f));
    }

    void drawPiping (juce::Graphics& g, const juce::Rectangle<float>& area, float corner)
    {
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        // Three strokes build a raised bead: a shadow shifted down, the 6-pixel body, and a thin
        // highlight shifted up and left.
        g.drawRoundedRectangle (area.translated (1.5f, 3.0f), corner, 7.0f);
        g.setColour (juce::Colour (0xFF8E8C86));
        g.drawRoundedRectangle (area, corner, 6.0f);
        g.setColour (juce::Colour (0xFFD6D3CA));
        g.drawRoundedRectangle (area.translated (-0.6f, -1.2f), corner, 2.2f);
    }

    void addGrain (juce::Image& image, uint32_t salt, float amount)
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = data.getPixelColour (x, y);
                // Adding two uniform hashes and subtracting 1 gives a triangular spread in [-1,
                // 1), scaled by amount. The salt and salt + 1 are both used. The colour stays
                // within 0..255, and alpha is kept.
                const auto grain = amount * (hashToUnit (x, y, salt) + hashToUnit (x, y, salt + 1) - 1.0f);
                data.setPixelColour (x, y, juce::Colour (toByte ((float) c.getRed() + grain), toByte ((float) c.getGreen() + grain), toByte ((float) c.getBlue() + grain), c.getAlpha()));
            }
    }

    juce::Image paintBackground()
    {
        // Cleared to transparent, although the vinyl then covers every pixel.
        juce::Image picture (juce::Image::ARGB, pictureWidth, pictureHeight, true);
        juce::Graphics g (picture);
        const auto width = (float) pictureWidth;
        const auto height = (float) pictureHeight;

        g.drawImageAt (paintVinyl (pictureWidth, pictureHeight), 0, 0);

        // The rounded-over top and bottom edges of the cabinet catch the light differently.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.10f), 0.0f, 0.0f, juce::Colours::transparentWhite, 0.0f, 22.0f, false));
        // Lightens the top 22 pixels downwards from 10% white; the next rectangle darkens the
        // bottom 30 pixels towards 55% black.
        g.fillRect (0.0f, 0.0f, width, 22.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, height - 30.0f, juce::Colours::black.withAlpha (0.55f), 0.0f, height, false));
        g.fillRect (0.0f, height - 30.0f, width, 30.0f);

        // The grille spans 6.5% + 87% + 6.5% of the width, so it is centred, and runs from 7.5% to
        // 52% of the height. For example, it is 1861.8 by 327.075 pixels at (139.1, 55.125).
        const juce::Rectangle<float> grille (width * 0.065f, height * 0.075f, width * 0.87f, height * 0.445f);
        juce::Path grillePath;
        grillePath.addRoundedRectangle (grille, 10.0f);
        {
            // Restores the clip at the end of the block, so the piping and nameplate drawn later
            // are not cut to the grille.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (grillePath);
            // Positions and sizes are cut to whole pixels, so the cloth is painted 2 pixels larger
            // to cover the lost fractions. The rounded clip trims the excess.
            g.drawImageAt (paintGrilleCloth ((int) grille.getWidth() + 2, (int) grille.getHeight() + 2),
                           (int) grille.getX(),
                           (int) grille.getY());

            // The frame around the cloth shades its top and left edges.
            g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.65f), 0.0f, grille.getY(), juce::Colours::transparentBlack, 0.0f, grille.getY() + 40.0f, false));
            g.fillRect (grille);
            g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.45f), grille.getX(), 0.0f, juce::Colours::transparentBlack, grille.getX() + 30.0f, 0.0f, false));
            g.fillRect (grille);
        }
        drawPiping (g, grille, 10.0f);
        // The piping and nameplate come after the cloth block, so they sit on top, unclipped. The
        // logo is centred 36% of the way down the grille.
        drawNameplate (g, { width * 0.5f, grille.getY() + grille.getHeight() * 0.36f });

        // The control strip sits in a shallow recess: a dark surround, then the brushed plate.
        const juce::Rectangle<float> strip (width * 0.19f, height * 0.60f, width * 0.62f, height * 0.20f);
        juce::Path recess;
        recess.addRoundedRectangle (strip.expanded (7.0f), 9.0f);
        g.setColour (juce::Colour (0xFF080808));
        g.fillPath (recess);
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        // A faint white outline shifted 1.5 pixels down reads as light catching the recess's lower
        // lip.
        g.strokePath (recess, juce::PathStrokeType (1.2f), juce::AffineTransform::translation (0.0f, 1.5f));

        juce::Path plate;
        plate.addRoundedRectangle (strip, 5.0f);
        // The shadow is drawn before the clip is reduced, so it can fall outside the plate onto
        // the dark recess.
        juce::DropShadow (juce::Colours::black, 10, { 0, 4 }).drawForPath (g, plate);
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (plate);
            g.drawImageAt (paintBrushedMetal ((int) strip.getWidth() + 2, (int) strip.getHeight() + 2, 78.0f),
                           (int) strip.getX(),
                           (int) strip.getY());
            g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.10f), 0.0f, strip.getY(), juce::Colours::black.withAlpha (0.22f), 0.0f, strip.getBottom(), false));
            g.fillRect (strip);
        }
        g.setColour (juce::Colours::white.withAlpha (0.35f));
        // A highlight along the plate's top edge and a shadow line along its bottom. Both are
        // inset 5 pixels to stay off the rounded corners.
        g.drawLine (strip.getX() + 5.0f, strip.getY() + 0.8f, strip.getRight() - 5.0f, strip.getY() + 0.8f, 1.2f);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawLine (strip.getX() + 5.0f, strip.getBottom() - 0.8f, strip.getRight() - 5.0f, strip.getBottom() - 0.8f, 1.4f);

        // Screws only at the plate's ends, clear of the lamp, the switches and the knobs.
        for (auto x : { strip.getX() + 14.0f, strip.getRight() - 14.0f })
            for (auto y : { strip.getY() + 15.0f, strip.getBottom() - 15.0f })
                drawScrew (g, x, y, 6.5f, hashToUnit ((int) x, (int) y, 71) * juce::MathConstants<float>::pi);

        // The lower caps are smaller: the panel's meter and LOAD IR button sit in the bottom-right corner.
        drawCornerProtector (g, 110.0f, {});
        drawCornerProtector (g, 110.0f, juce::AffineTransform::scale (-1.0f, 1.0f).translated (width, 0.0f));
        drawCornerProtector (g, 64.0f, juce::AffineTransform::scale (1.0f, -1.0f).translated (0.0f, height));
        drawCornerProtector (g, 64.0f, juce::AffineTransform::scale (-1.0f, -1.0f).translated (width, height));

        // A soft key light from the upper left and a falloff towards the picture's edges.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.07f), width * 0.3f, -height * 0.2f, juce::Colours::transparentWhite, width * 0.3f + width * 0.6f, -height * 0.2f, true));
        g.fillAll();
        // A radial vignette, clear around (50%, 45%), darkening to 40% black at the distance of
        // the top-left corner.
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, width * 0.5f, height * 0.45f, juce::Colours::black.withAlpha (0.4f), 0.0f, 0.0f, true));
        g.fillAll();

        addGrain (picture, 83, 3.0f);
        // Converted to RGB, dropping alpha: everything painted above covers the whole picture.
        return picture.convertedToFormat (juce::Image::RGB);
    }

    // A crack that runs from the square's edge inwards with a light chipped lip beside it.
    void drawCrack (juce::Graphics& g, juce::Point<float> start, juce::Point<float> inward, float size, int index)
    {
        juce::Path crack;
        crack.startNewSubPath (start);
        auto point = start;
        // The crack is 6% to 14% of the icon's size long, hashed from its index. side is inward
        // turned a quarter turn.
        const auto length = size * (0.06f + 0.08f * hashToUnit (index, 0, 91));
        const auto side = juce::Point<float> (-inward.y, inward.x);

        for (int step = 1; step <= 6; ++step)
        {
            // Six equal steps inwards, each pushed sideways by up to ±22.5% of the length. The
            // hash of index and step makes every crack distinct but fixed.
            const auto wander = (hashToUnit (index, step, 97) - 0.5f) * length * 0.45f;
            point = point + inward * (length / 6.0f) + side * wander;
            crack.lineTo (point);

            // A short branch halfway along makes it read as a crack rather than a scratch.
            if (step == 3)
            {
                crack.lineTo (point + side * (length * 0.25f) + inward * (length * 0.15f));
                // The branch ends at a tip, and a new subpath starts back at the fork, so the main
                // crack continues from where it split.
                crack.startNewSubPath (point);
            }
        }

        g.setColour (juce::Colours::white.withAlpha (0.35f));
        // The light lip is stroked first, shifted down and to the right, and the dark crack is
        // drawn over it. Widths scale with size, so every icon size keeps the same look.
        g.strokePath (crack, juce::PathStrokeType (size * 0.006f), juce::AffineTransform::translation (size * 0.003f, size * 0.004f));
        g.setColour (juce::Colour (0xE0151515));
        g.strokePath (crack, juce::PathStrokeType (size * 0.007f));
    }

    juce::Image paintIcon (int size)
    {
        const auto s = (float) size;
        juce::Image icon (juce::Image::ARGB, size, size, true);
        juce::Graphics g (icon);

        // The icon's body is inset 4% on each side, with corners rounded at 16% of the size.
        const auto square = juce::Rectangle<float> (s, s).reduced (s * 0.04f);
        juce::Path body;
        body.addRoundedRectangle (square, s * 0.16f);
        juce::DropShadow (juce::Colours::black.withAlpha (0.6f), juce::roundToInt (s * 0.02f), { 0, juce::roundToInt (s * 0.01f) }).drawForPath (g, body);

        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (body);
            g.drawImageAt (paintBrushedMetal (size, size, 150.0f), 0, 0);

            // The 14 cracks cycle through the edges with i % 4, so the top and right edges get
            // four cracks each and the bottom and left get three. Each crack starts 12% to 88% of
            // the way along its edge.
            for (int i = 0; i < 14; ++i)
            {
                const auto edge = i % 4;
                const auto along = square.getX() + square.getWidth() * (0.12f + 0.76f * hashToUnit (i, 1, 89));
                const auto start = edge == 0   ? juce::Point<float> (along, square.getY())
                                   : edge == 1 ? juce::Point<float> (square.getRight(), along)
                                   : edge == 2 ? juce::Point<float> (along, square.getBottom())
                                               : juce::Point<float> (square.getX(), along);
                // A unit vector at right angles to the chosen edge, pointing into the square.
                const auto inward = edge == 0   ? juce::Point<float> (0.0f, 1.0f)
                                    : edge == 1 ? juce::Point<float> (-1.0f, 0.0f)
                                    : edge == 2 ? juce::Point<float> (0.0f, -1.0f)
                                                : juce::Point<float> (1.0f, 0.0f);
                drawCrack (g, start, inward, s, i);
            }

            // Still clipped to the body: a diagonal wash brightens the top left and darkens the
            // bottom right of the metal and its cracks.
            g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.25f), 0.0f, 0.0f, juce::Colours::black.withAlpha (0.35f), s, s, false));
            g.fillRect (square);
        }

        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.drawRoundedRectangle (square.reduced (s * 0.006f), s * 0.16f, s * 0.008f);
        g.setColour (juce::Colour (0xFF2A2A2A));
        g.strokePath (body, juce::PathStrokeType (s * 0.008f));

        // A dark plate, 74% by 38% of the icon, centred. drawForRectangle takes whole pixels,
        // hence toNearestInt.
        const auto plate = juce::Rectangle<float> (s * 0.74f, s * 0.38f).withCentre ({ s * 0.5f, s * 0.5f });
        juce::DropShadow (juce::Colours::black.withAlpha (0.7f), juce::roundToInt (s * 0.025f), { 0, juce::roundToInt (s * 0.012f) })
            .drawForRectangle (g, plate.toNearestInt());
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2A2A2A), 0.0f, plate.getY(), juce::Colour (0xFF0A0A0A), 0.0f, plate.getBottom(), false));
        g.fillRoundedRectangle (plate, s * 0.03f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFF0F0F0), 0.0f, plate.getY(), juce::Colour (0xFF707070), 0.0f, plate.getBottom(), false));
        g.drawRoundedRectangle (plate, s * 0.03f, s * 0.014f);

        // The title is centred 38% of the way down the plate, and the smaller, widely spaced
        // subtitle at 76%.
        fillChrome (g, textPath (juce::Font ("Liberation Sans", s * 0.15f, juce::Font::bold), "KESTRUN", { s * 0.5f, plate.getY() + plate.getHeight() * 0.38f }));
        g.setColour (juce::Colour (0xFFB8B8B8));
        g.fillPath (textPath (juce::Font ("Liberation Sans", s * 0.075f, juce::Font::bold).withExtraKerningFactor (0.12f),
                              "AMPLIFIER",
                              { s * 0.5f, plate.getY() + plate.getHeight() * 0.76f }));

        // One screw near each corner, 10% in from the square's edges, all with the same slot
        // angle.
        for (auto x : { square.getX() + s * 0.1f, square.getRight() - s * 0.1f })
            for (auto y : { square.getY() + s * 0.1f, square.getBottom() - s * 0.1f })
                drawScrew (g, x, y, s * 0.035f, 0.6f);

        return icon;
    }

    // Averages 2 x 2 blocks, so repeated halving gives small icons without aliasing.
    juce::Image halved (const juce::Image& source)
    {
        // Integer halving drops the last row or column of an odd-sized image. The icon sizes used
        // here are all even at every step.
        const auto width = source.getWidth() / 2;
        const auto height = source.getHeight() / 2;
        const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);

        return paintPixels (width, height, [&] (int x, int y) {
            float sum[4] = {};

            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                {
                    const auto c = in.getPixelColour (2 * x + i, 2 * y + j);
                    // Each channel is weighted by its alpha, so the colour of transparent pixels
                    // does not bleed in. For example, two opaque white and two transparent pixels
                    // give white at alpha 0.5.
                    const auto alpha = c.getFloatAlpha();
                    sum[0] += (float) c.getRed() * alpha;
                    sum[1] += (float) c.getGreen() * alpha;
                    sum[2] += (float) c.getBlue() * alpha;
                    sum[3] += alpha;
                }

            // All four pixels are transparent, so there is no weight to divide by.
            if (sum[3] <= 0.0f)
                return juce::Colours::transparentBlack;

            return juce::Colour (toByte (sum[0] / sum[3]), toByte (sum[1] / sum[3]), toByte (sum[2] / sum[3]), sum[3] * 0.25f); });
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        // JUCE's FileOutputStream appends to an existing file, so the old PNG is deleted first.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
    }
}

int main (int argc, char** argv)
{
    // Exactly one argument is expected. A usage error exits with 2, and any failed write with 1.
    if (argc != 2)
    {
        std::cerr << "usage: kestrun_artwork <resources directory>\n";
        return 2;
    }

    // Keeps JUCE's GUI subsystem initialised for the whole run, since fonts and images are used
    // below.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File resources (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // The icon folder is made before writing. If it cannot be made, its writes fail and are
    // reported through ok.
    resources.getChildFile ("icon").createDirectory();
    auto ok = writePng (paintBackground(), resources.getChildFile ("amp_background.png"));

    // Each size is painted at four times its size and halved twice.
    for (auto size : { 16, 32, 48, 256 })
        ok = writePng (halved (halved (paintIcon (size * 4))), resources.getChildFile ("icon/kestrun-" + juce::String (size) + ".png")) && ok;

    return ok ? 0 : 1;
}
