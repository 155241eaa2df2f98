/*
 * Renders a component into an offscreen ARGB image through a software renderer subclass that
 * intercepts every glyph drawn. The renderer keeps a stack of transforms that mirrors its own
 * saved states, so each glyph and clip can be mapped into the component's coordinates. Glyph
 * numbers are turned back into characters through a per-typeface table built on first use.
 * Neighbouring glyphs are then merged into runs. The private image constructor must run first; the
 * public one then paints, so runs is complete once construction returns.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <vector>

namespace KestrunTest
{
    /** One run of text as it was painted: what it reads, where its glyphs lie in the painted
        component's coordinates, and the clip region it was painted into.
    */
    struct PaintedText
    {
        juce::String text;
        juce::Rectangle<float> bounds, clip;
        juce::Font font;
    };

    /** Paints a component as the screen would and reads back the text it drew, glyph by glyph:
        a run is the glyphs of one font on one baseline that follow each other, a word space apart
        at most.
    */
    class TextPainting : private juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        // jmax keeps the image at least 1×1 so that a zero-sized component still gives a valid
        // image; the final true clears it to transparent.
        explicit TextPainting (juce::Component& component)
            : TextPainting (juce::Image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true))
        {
            juce::Graphics g (*this);
            component.paintEntireComponent (g, false);
        }

        std::vector<PaintedText> runs;

    private:
        struct Glyph
        {
            juce::juce_wchar character;
            juce::Rectangle<float> box, clip;
            float baseline;
            juce::Font font;
        };

        explicit TextPainting (juce::Image image) : LowLevelGraphicsSoftwareRenderer (image), canvas (image) {}

        // Each override prepends its transform to the top of the stack, so the top always maps
        // current drawing coordinates to the component's coordinates before the base class applies
        // the same change.
        void setOrigin (juce::Point<int> origin) override
        {
            transforms.back() = juce::AffineTransform::translation (origin).followedBy (transforms.back());
            LowLevelGraphicsSoftwareRenderer::setOrigin (origin);
        }

        void addTransform (const juce::AffineTransform& t) override
        {
            transforms.back() = t.followedBy (transforms.back());
            LowLevelGraphicsSoftwareRenderer::addTransform (t);
        }

        // Pushes and pops pair with the renderer's own save and restore and transparency layers,
        // so a restore returns the stack's top to the matching transform.
        void saveState() override
        {
            transforms.push_back (transforms.back());
            LowLevelGraphicsSoftwareRenderer::saveState();
        }

        void restoreState() override
        {
            transforms.pop_back();
            LowLevelGraphicsSoftwareRenderer::restoreState();
        }

        void beginTransparencyLayer (float opacity) override
        {
            transforms.push_back (transforms.back());
            LowLevelGraphicsSoftwareRenderer::beginTransparencyLayer (opacity);
        }

        void endTransparencyLayer() override
        {
            transforms.pop_back();
            LowLevelGraphicsSoftwareRenderer::endTransparencyLayer();
        }

        void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
        {
            const auto font = getFont();
            const auto character = characterOf (font, glyphNumber);
            const auto toPanel = t.followedBy (transforms.back());
            const auto width = font.getStringWidthFloat (juce::String::charToString (character));
            // The box starts at the ascent above the baseline and is one font height tall and one
            // character wide. It is then mapped through the glyph's own transform and the current
            // one.
            const auto box = juce::Rectangle<float> (0.0f, -font.getAscent(), width, font.getHeight()).transformedBy (toPanel);
            const auto clip = getClipBounds().toFloat().transformedBy (transforms.back());
            add ({ character, box, clip, juce::Point<float>().transformedBy (toPanel).y, font });
            LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
        }

        void add (const Glyph& glyph)
        {
            const auto space = glyph.font.getStringWidthFloat (" ");

            // A glyph joins the last run only if the font matches and the baseline is within half
            // a pixel. With a 4-pixel space, a gap of 3 adds a space, a gap of 1 adds none, and a
            // gap of 7 (beyond 6.4) starts a new run.
            if (! runs.empty() && last.font == glyph.font && std::abs (last.baseline - glyph.baseline) < 0.5f)
            {
                const auto gap = glyph.box.getX() - last.box.getRight();

                if (gap > -1.0f && gap < space * 1.6f)
                {
                    auto& run = runs.back();
                    run.text += (gap > space * 0.5f ? " " : "") + juce::String::charToString (glyph.character);
                    run.bounds = run.bounds.getUnion (glyph.box);
                    // The run's clip shrinks to the part common to all its glyphs' clips.
                    run.clip = run.clip.getIntersection (glyph.clip);
                    last = glyph;
                    return;
                }
            }

            runs.push_back ({ juce::String::charToString (glyph.character), glyph.box, glyph.clip, glyph.font });
            last = glyph;
        }

        // The character a glyph of the font draws, from the printable ASCII ones and the ellipsis.
        juce::juce_wchar characterOf (const juce::Font& font, int glyphNumber)
        {
            const auto key = font.getTypefaceName() + "/" + font.getTypefaceStyle();
            auto& table = characters[key];

            if (table.empty())
            {
                // Scans 33 to 126 and then jumps to 0x2026; the step after 0x2026 exceeds the
                // limit and ends the loop. Characters that shape to more than one glyph are
                // skipped, and emplace keeps the first character for a glyph number.
                for (juce::juce_wchar c = 33; c <= 0x2026; c = (c == 126 ? 0x2026 : c + 1))
                {
                    juce::Array<int> glyphs;
                    juce::Array<float> offsets;
                    font.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
                    if (glyphs.size() == 1)
                        table.emplace (glyphs[0], c);
                }
            }

            const auto found = table.find (glyphNumber);
            // Glyph numbers that are not in the table read as '?'.
            return found != table.end() ? found->second : (juce::juce_wchar) '?';
        }

        juce::Image canvas;
        // Starts with the identity for the component's own origin, and stays at one or more
        // entries while save and restore are paired.
        std::vector<juce::AffineTransform> transforms { juce::AffineTransform() };
        // One glyph table per typeface name and style, filled by characterOf on first use.
        std::map<juce::String, std::map<int, juce::juce_wchar>> characters;
        Glyph last {};
    };
}
