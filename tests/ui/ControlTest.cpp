/*
 * Drives the controls through their panel, without a platform window, and checks layout, input,
 * bound variables and notifications. The panel passes a mouse event to the control under the point
 * or to the one holding the capture, and a key to the focused control; the control then changes
 * the variable it was given a pointer to. Button and drop list notifications wait on the panel
 * until DeliverNotifications, while a scroll bar's go out at once. Focus, capture and the scheme
 * index are global, so cases that leave a control focused clear it before their panel goes. The
 * last cases cover the window frame, the panel registry, raw input and the key codes.
 */
#include <gtest/gtest.h>

#include "ControlTestUtil.h"
#include "ui/WindowFrame.h"

namespace {

// The upper 16 bits choose the base: 0 the near edge, 1 the far edge, 2 the middle, 3 a quarter, 4
// and also 7 three quarters. The lower 16 bits are a signed offset added to it. So 0x1FFE2 on 356
// is 356 - 30 = 326, 0x7FFFF on 400 is 300 - 1 = 299, and half of 7 is rounded down to 3.
TEST(Control, AnchoredCoordinatesResolveAgainstTheParentSize) {
    struct Case {
        int32_t value, size, expected;
    } cases[] = {
        {2, 400, 2},          {0x1FFE2, 356, 326}, {0x2FFFF, 400, 199}, {0x20001, 400, 201},
        {0x1FFFE, 356, 354},  {0x10000, 400, 400}, {0x30000, 400, 100}, {0x40000, 400, 300},
        {0x7FFFF, 400, 299},  {0x20000, 7, 3},     {0xFFFF, 10, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveAnchor(c.value, c.size), c.expected) << std::hex << c.value;
}

TEST(Control, PlacedControlGetsItsResolvedRectangleAndAnEmptyOneWhenReversed) {
    CTestPanel panel(400, 356);
    auto* b = panel.Add(new IButton::CButton(u"Demo"), "start", 2, 0x1FFE2, 0x2FFFF, 0x1FFFE);
    UiRect r = b->GetRect();
    EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}),
              (std::vector<int32_t>{2, 326, 199, 354}));
    // A parent too narrow for it: right resolves left of left.
    auto* small = panel.Add(new IButton::CButton(u"x"), "small", 0x2000A, 4, 0x2FFF6, 20);
    // On a width of 400 the edges resolve to 210 and 190. The control gets an empty rectangle at x
    // 0 instead of a negative width.
    EXPECT_EQ(small->GetWidth(), 0);
    EXPECT_EQ(small->GetX(), 0);
    // The click falls on the x where the empty control now stands; having no area, it must be
    // neither pressed nor notified.
    panel.Click({0, 10}, {0, 10});
    EXPECT_EQ(panel->QueuedNotificationCount(), 0u);
    EXPECT_FALSE(small->IsPressed());
}

TEST(Control, AParentLaysOutAgainWhenResized) {
    CTestPanel panel(400, 100);
    auto* b = panel.Add(new IButton::CButton(u"exit"), "exit", 0x20001, 0x1FFE2, 0x1FFFE, 0x1FFFE);
    // The anchors are kept and resolved again on the new size: left 100 + 1 = 101, top 60 - 30 =
    // 30, right 200 - 2 = 198, hence a width of 97.
    panel->SetSize(200, 60);
    EXPECT_EQ(b->GetX(), 101);
    EXPECT_EQ(b->GetY(), 30);
    EXPECT_EQ(b->GetWidth(), 97);
}

// A panel holding one button "start" at (10, 10, 60, 30) whose notifications are recorded.
class ButtonPanel : public ::testing::Test {
protected:
    ButtonPanel() : panel(100, 50) {
        button = panel.Add(new IButton::CButton(u"Demo"), "start", 10, 10, 60, 30);
        panel->SetHandler("start", SRecorder::Handle, &rec);
    }
    // A destructor's body runs before the members are destroyed, so the focus has left the button
    // by the time the panel is released.
    ~ButtonPanel() override { SetFocusControl(nullptr); }

    CTestPanel panel;
    SRecorder rec;
    IButton::CButton* button;
};

TEST_F(ButtonPanel, NotifiesAfterTheReleaseWithItsName) {
    panel->OnMouseDown(UIMOUSE_LEFT, 0, {20, 20});
    EXPECT_TRUE(button->IsPressed());
    EXPECT_EQ(GetCaptureControl(), button);
    EXPECT_EQ(GetFocusControl(), button);
    // The capture sends the release to the button wherever it is.
    panel->OnMouseUp(UIMOUSE_LEFT, 0, {25, 25});
    EXPECT_EQ(GetCaptureControl(), nullptr);
    // The release only queues the notification; the handler runs inside DeliverNotifications,
    // which also empties the queue.
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(panel->QueuedNotificationCount(), 1u);
    panel->DeliverNotifications();
    EXPECT_EQ(rec.calls, (decltype(rec.calls){{"start", 1}}));
    EXPECT_EQ(panel->QueuedNotificationCount(), 0u);
}

// Leaving the button before the release cancels the press but must still clear the pressed look; a
// right click does not fire even when both halves are inside.
TEST_F(ButtonPanel, PressAndReleaseOutsideOrWithAnotherButtonDoesNotFire) {
    panel.Click({20, 20}, {90, 45});
    EXPECT_FALSE(button->IsPressed());
    panel->OnMouseDown(UIMOUSE_RIGHT, 0, {20, 20});
    panel->OnMouseUp(UIMOUSE_RIGHT, 0, {20, 20});
    panel->DeliverNotifications();
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(ButtonPanel, FocusedButtonIsPressedBySpaceAndEnterAndFiresOnKeyUp) {
    button->SetFocus();
    for (uint32_t key : {uint32_t(UIKEY_SPACE), uint32_t(UIKEY_ENTER), 21u}) {
        panel->OnKeyDown(key, 0);
        EXPECT_TRUE(button->IsPressed());
        panel->OnKeyUp(key, 0);
        EXPECT_FALSE(button->IsPressed());
    }
    panel->OnKeyUp(UIKEY_SPACE, 0);  // not pressed: nothing
    panel->DeliverNotifications();
    // Three full presses of three keys give three calls, so the lone key-up after the loop added
    // none.
    EXPECT_EQ(rec.calls.size(), 3u);
}

TEST(Control, CheckBoxTogglesItsVariableAndRadioMembersSwitchEachOtherOff) {
    CTestPanel panel(200, 50);
    int32_t flag = 0;
    auto* box = panel.Add(new ICheckBox::CCheckBox(&flag), "windowed", 0, 0, 20, 14);
    panel.Click({5, 5}, {5, 5});
    EXPECT_EQ(flag, 1);
    panel.Click({5, 5}, {5, 5});
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(box->GetState(), 0);

    // The first three boxes share one group variable. The fourth carries GROUP_FIRST again and so
    // opens a second group, which is why its state has to survive clicks on the others.
    int32_t s[4] = {1, 0, 0, 1}, group = 0, other = 0;
    using ICheckBox::GROUP_FIRST, ICheckBox::GROUP_MEMBER;
    panel.Add(new ICheckBox::CCheckBox(&s[0], GROUP_FIRST | GROUP_MEMBER, &group, 10), "a", 30, 0, 50, 14);
    panel.Add(new ICheckBox::CCheckBox(&s[1], GROUP_MEMBER, &group, 11), "b", 50, 0, 70, 14);
    panel.Add(new ICheckBox::CCheckBox(&s[2], GROUP_MEMBER, &group, 12), "c", 70, 0, 90, 14);
    panel.Add(new ICheckBox::CCheckBox(&s[3], GROUP_FIRST | GROUP_MEMBER, &other, 13), "d", 90, 0, 110, 14);
    panel.Click({55, 5}, {55, 5});
    EXPECT_EQ((std::vector<int32_t>(s, s + 4)), (std::vector<int32_t>{0, 1, 0, 1}));
    // The group variable takes the number passed as the clicked member's last argument, here 11
    // for "b".
    EXPECT_EQ(group, 11);
    // Outside a group a second click would switch the box off, but a member is only switched off
    // when another one is chosen.
    panel.Click({55, 5}, {55, 5});  // already on: stays on
    panel.Click({75, 5}, {75, 5});
    EXPECT_EQ((std::vector<int32_t>(s, s + 4)), (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(group, 12);
    // Box "d" was on from the start but never clicked, so its group variable was never written.
    EXPECT_EQ(other, 0);
    SetFocusControl(nullptr);
}

TEST(ScrollBar, GeometryAndSteppingByArrowPageAndThumb) {
    CTestPanel panel(50, 120);
    int32_t value = 0;
    SRecorder rec;
    auto* bar = panel.Add(new CScrollBar(true, &value), "bar", 0, 0, 14, 100);
    panel->SetHandler("bar", SRecorder::Handle, &rec);
    // a = 14, L = 100 - 28 = 72, thumb at 14 + 72 × value / 1000, 72 × 100 / 1000 = 7 long.
    EXPECT_EQ(bar->ArrowSide(), 14);
    EXPECT_EQ(bar->TrackLength(), 72);
    EXPECT_EQ(bar->ThumbStart(), 14);
    EXPECT_EQ(bar->ThumbLength(), 7);
    // Each step gives a starting value, the y of the press and the value expected after it. The
    // bar starts with a maximum of 1000, a page of 100 and a line of 10, so values stay between 0
    // and 1000 - 100 = 900. The press at y 15 with value 50 goes back a whole page and is held at
    // 0.
    struct Step {
        int32_t start, y, expected;
    } steps[] = {
        {0, 5, 0},       // first arrow at 0 stays at 0
        {0, 95, 10},     // second arrow: one line
        {895, 95, 900},  // limited to maximum - page
        {900, 95, 900},
        {500, 5, 490},
        {0, 60, 100},    // page after the thumb
        {450, 30, 350},  // page before it (thumb at 14 + 32 = 46)
        {50, 15, 0},      // thumb at 17: 15 is before it
    };
    for (const Step& s : steps) {
        // The value is written behind the bar's back, so Refresh has to make the bar take it over
        // before the thumb's position is used.
        value = s.start;
        bar->Refresh();
        panel->OnMouseDown(UIMOUSE_LEFT, 0, {5, s.y});
        // Checked before the release, because the step is made by the press itself.
        EXPECT_EQ(value, s.expected) << s.start << " at " << s.y;
        EXPECT_EQ(GetCaptureControl(), bar);
        panel->OnMouseUp(UIMOUSE_LEFT, 0, {5, s.y});
        EXPECT_EQ(bar->GetPressedParts(), 0u);
        EXPECT_EQ(GetCaptureControl(), nullptr);
    }
    // Thumb drag: pressed 1 pixel into the thumb at value 0, moved to y 51: (51-1-14)×1000/72.
    value = 0;
    bar->Refresh();
    rec.calls.clear();
    panel->OnMouseDown(UIMOUSE_LEFT, 0, {5, 15});
    EXPECT_EQ(bar->GetPressedParts(), uint32_t(CScrollBar::PART_THUMB));
    panel->OnMouseMove(0, {30, 51});  // the capture keeps the move on the bar
    EXPECT_EQ(value, 500);
    // Far beyond the end the formula gives (500 - 1 - 14) × 1000 / 72 = 6736, which is held at
    // 900; the move above the bar is held at 0 in the same way.
    panel->OnMouseMove(0, {5, 500});
    EXPECT_EQ(value, 900);
    panel->OnMouseMove(0, {5, -50});
    EXPECT_EQ(value, 0);
    panel->OnMouseUp(UIMOUSE_LEFT, 0, {5, 0});
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.back(), (std::pair<std::string, int32_t>{"bar", 1}));
    // Immediate notifications: nothing waits on the panel.
    EXPECT_EQ(panel->QueuedNotificationCount(), 0u);
}

TEST(ScrollBar, APageLargerThanTheRangeLeavesTheValueAtZero) {
    CTestPanel panel(50, 120);
    int32_t value = 0;
    auto* bar = panel.Add(new CScrollBar(true, &value), "bar", 0, 0, 14, 100);
    // Maximum less page is 24 - 36 = -12 here. The upper limit must not fall below 0, or a step
    // forward would make the value negative.
    bar->SetRange(24, 36, 12);
    panel->OnMouseDown(UIMOUSE_LEFT, 0, {5, 95});
    panel->OnMouseUp(UIMOUSE_LEFT, 0, {5, 95});
    EXPECT_EQ(value, 0);
}

TEST(List, RowsKeysAndScrolling) {
    CTestPanel panel(200, 200);
    std::vector<std::u16string> items;
    for (int i = 0; i < 20; ++i) items.push_back(u"item" + std::u16string(1, char16_t(u'a' + i)));
    int32_t chosen = 0;
    // 64 high: (64 - 4) / 12 = 5 rows to a page.
    auto* list = panel.Add(new IList::CList(0, items, &chosen), "list", 0, 0, 100, 64);
    // The scroll range is counted in pixels: 20 rows of 12 make 240, and a page is the 64 high
    // list less 4, so 60.
    EXPECT_EQ(list->GetScrollBar()->GetMaximum(), 240);
    EXPECT_EQ(list->GetScrollBar()->GetPage(), 60);
    // The keys run in sequence, each from the row and offset the last one left. The offset moves
    // only as far as the new row needs. Going down to row 6, its bottom edge 84 less the page of
    // 60 gives 24; going up from offset 180 to row 14, its top edge 14 × 12 = 168 becomes the
    // offset.
    struct Key {
        uint32_t key;
        int32_t row, offset;
    } keys[] = {
        {UIKEY_UP, 0, 0},         {UIKEY_DOWN, 1, 0},         {UIKEY_PAGE_DOWN, 6, 24},
        {UIKEY_PAGE_DOWN, 11, 84}, {UIKEY_END, 19, 180},      {UIKEY_DOWN, 19, 180},
        {UIKEY_PAGE_UP, 14, 168},  {UIKEY_HOME, 0, 0},
    };
    for (const Key& k : keys) {
        list->OnKeyDown(k.key, 0);
        EXPECT_EQ(list->GetCurrentRow(), k.row) << k.key;
        EXPECT_EQ(chosen, k.row);
        EXPECT_EQ(list->GetOffset(), k.offset) << k.key;
        EXPECT_EQ(list->GetScrollBar()->GetValue(), k.offset);
    }
    // Row under a point: (offset + y - 2) / 12.
    list->OnKeyDown(UIKEY_END, 0);
    panel->OnMouseDown(UIMOUSE_LEFT, 0, {10, 2 + 12 * 2 + 5});
    // With the list scrolled to 180 the point at y 31 gives 209 / 12 = 17.
    EXPECT_EQ(list->GetCurrentRow(), (180 + 24 + 5) / 12);
    EXPECT_EQ(GetFocusControl(), list);
    SetFocusControl(nullptr);
}

// The bound variable holds an index into the items as they were passed in, not a row. Index 2 is
// "gamma", which is row 2 after sorting too, but a click on row 0, "Alpha", must store 1.
TEST(List, SortedListKeepsSourceIndexes) {
    CTestPanel panel(200, 200);
    int32_t chosen = 2;
    auto* list = panel.Add(new IList::CList(IList::LIST_SORTED, {u"beta", u"Alpha", u"gamma"}, &chosen),
                           "list", 0, 0, 100, 64);
    EXPECT_EQ(list->RowText(0), u"Alpha");
    EXPECT_EQ(list->RowText(1), u"beta");
    EXPECT_EQ(list->GetCurrentRow(), 2);
    panel->OnMouseDown(UIMOUSE_LEFT, 0, {10, 2 + 5});
    EXPECT_EQ(chosen, 1);
    SetFocusControl(nullptr);
}

// Makes n labels of two characters, "m0" to "m9", which repeat after ten items.
std::vector<std::u16string> Numbered(int n) {
    std::vector<std::u16string> items;
    for (int i = 0; i < n; ++i) items.push_back({u'm', char16_t(u'0' + i % 10)});
    return items;
}

// The height is 12 an item plus 4, at most 400: three items give 36 + 4 = 40, while fifty would
// give 604 and are cut to 400. The scroll maximum stays the full 600, so the rest is reached by
// scrolling.
TEST(DropList, PopupIsTwelvePixelsAnItemUpToFourHundred) {
    struct Case {
        int items;
        int32_t height;
        int32_t maximum;
    } cases[] = {{50, 400, 600}, {3, 40, 36}};
    for (const Case& c : cases) {
        CTestPanel panel(400, 100);
        int32_t index = 1;
        auto* drop = panel.Add(new IDropList::CDropList(Numbered(c.items), &index), "mode", 4, 6, 104, 20);
        panel->OnMouseDown(UIMOUSE_LEFT, 0, {10, 10});
        ASSERT_TRUE(drop->IsPopupOpen());
        IPanel::CPanel* popup = drop->GetPopup();
        EXPECT_EQ(popup->GetHeight(), c.height);
        EXPECT_EQ(popup->GetWidth(), 100);
        auto* list = dynamic_cast<IList::CList*>(popup->FindControl("list"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetHeight(), c.height);
        EXPECT_EQ(list->GetCurrentRow(), 1);
        EXPECT_EQ(list->GetScrollBar()->GetWidth(), 14);
        EXPECT_EQ(list->GetScrollBar()->GetMaximum(), c.maximum);
        EXPECT_EQ(list->GetScrollBar()->GetPage(), c.height - 4);
        // Picking row 2 in the popup: the drop list takes it once the popup delivers.
        popup->AddRef();
        popup->OnMouseDown(UIMOUSE_LEFT, 0, {10, 2 + 24 + 3});
        // The popup is closed in the course of the choice, so the reference taken above keeps the
        // object valid until this call has returned.
        popup->DeliverNotifications();
        popup->Release();
        EXPECT_FALSE(drop->IsPopupOpen());
        EXPECT_EQ(drop->GetCurrent(), 2);
        EXPECT_EQ(index, 2);
        // The focus returns to the drop list, so its keys work again straight after a choice.
        EXPECT_EQ(GetFocusControl(), drop);
        SetFocusControl(nullptr);
    }
}

TEST(DropList, KeysMoveTheChoiceAndStopAtTheEnds) {
    CTestPanel panel(400, 100);
    int32_t index = 0;
    SRecorder rec;
    auto* drop = panel.Add(new IDropList::CDropList({u"1X", u"2X", u"4X"}, &index), "aa", 106, 6, 146, 20);
    panel->SetHandler("aa", SRecorder::Handle, &rec);
    drop->SetFocus();
    struct Key {
        uint32_t key;
        int32_t index;
    } keys[] = {{UIKEY_UP, 0}, {UIKEY_DOWN, 1}, {UIKEY_END, 2}, {UIKEY_DOWN, 2}, {UIKEY_HOME, 0}};
    for (const Key& k : keys) {
        panel->OnKeyDown(k.key, 0);
        EXPECT_EQ(index, k.index) << k.key;
    }
    panel->DeliverNotifications();
    // Five keys were sent, but the first UP and the second DOWN met an end and changed nothing;
    // only the three real changes notify.
    EXPECT_EQ(rec.calls.size(), 3u);
    panel->OnKeyDown(UIKEY_ESCAPE, 0);
    EXPECT_EQ(GetFocusControl(), nullptr);
}

TEST(Panel, SchemeButtonCyclesFromThreeToZeroAndFacesAreRebuilt) {
    CSchemeGuard guard(3);
    CTestPanel panel(400, 100);
    auto* b = panel.Add(new IButton::CButton(u""), "start", 10, 10, 70, 32);
    panel.Repaint();
    // Painting builds the button's face and the button keeps it, so a change of scheme has to
    // discard it.
    EXPECT_TRUE(b->HasFace());
    // The scheme button of a fixed frame: x from W-41 to W-28, y 13 to 26 (window points).
    UiPoint scheme{panel->WindowWidth() - 35, 20};
    // Released outside the button: nothing changes but the pressed look.
    EXPECT_TRUE(panel->FrameMouseDown(scheme));
    EXPECT_EQ(panel->GetFramePressed(), uint32_t(FRAME_PRESSED_SCHEME));
    EXPECT_TRUE(panel->FrameMouseUp({100, 20}));
    EXPECT_EQ(panel->GetFramePressed(), 0u);
    EXPECT_EQ(GetSchemeIndex(), 3u);
    EXPECT_TRUE(panel->FrameMouseDown(scheme));
    EXPECT_TRUE(panel->FrameMouseUp(scheme));
    // The scheme changes only when press and release both hit the button, and index 3 wraps to 0.
    // The old face is gone at once, and the next paint builds the new one.
    EXPECT_EQ(GetSchemeIndex(), 0u);
    EXPECT_FALSE(b->HasFace());
    panel->PaintWindow();
    // Row 2's middle in scheme 0: 0x1E × 217 / 100 = 65.
    EXPECT_EQ(panel.Pixel(10 + 30, 10 + 2), 0xFF414141u);
    EXPECT_FALSE(panel->FrameMouseDown({100, 20}));  // the caption is the platform's to drag
}

TEST(Panel, RegistryReusesFreedEntriesAndThePumpStopsWithoutWindows) {
    CTestPanel a(10, 10), b(10, 10);
    int32_t slot = b->GetRegistrySlot();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(PanelAt(size_t(slot)), b.get());
    // Closing takes the panel out of the registry but does not destroy it, since the holder still
    // has a reference; that is why b can be asked again below.
    b->Close();
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(PanelAt(size_t(slot)), nullptr);
    CTestPanel c(10, 10);
    // The first free entry is reused, so slot numbers of open panels stay as they are and a closed
    // panel's number may come to mean another one.
    EXPECT_EQ(c->GetRegistrySlot(), slot);
    // None of them has a platform window.
    EXPECT_FALSE(PumpMessages());
}

TEST(Panel, RawInputGetsWhatNoControlTakes) {
    CTestPanel panel(100, 50);
    std::vector<std::vector<int32_t>> raw;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector reaches
    // it through the context argument.
    panel->SetRawInputHandler(
        [](void* ctx, uint32_t kind, int32_t a, int32_t b) {
            static_cast<std::vector<std::vector<int32_t>>*>(ctx)->push_back({int32_t(kind), a, b});
        },
        &raw);
    panel.Add(new IButton::CButton(u"x"), "x", 0, 0, 10, 10);
    panel->OnMouseDown(UIMOUSE_LEFT, 0, {50, 40});
    panel->OnKeyDown(UIKEY_ESCAPE, 0);
    panel->OnKeyUp(UIKEY_ESCAPE, UIKEYMOD_SHIFT);
    // The handler gets a kind and two numbers: kind 0 is a mouse press with its x and y, kinds 2
    // and 3 are key down and key up with the key and the modifiers, where shift is 4.
    EXPECT_EQ(raw, (std::vector<std::vector<int32_t>>{{0, 50, 40}, {2, UIKEY_ESCAPE, 0}, {3, UIKEY_ESCAPE, 4}}));
}

// Keys that produce no character carry SDL's 0x40000000 bit and map to codes from 256 up, while
// letters keep their own value. Of the characters, some control codes map to the same range,
// others such as 0, 1 and 30 pass unchanged, and 2, 9 and 27 give 0xFFFFFFFF.
TEST(Keys, SdlKeysAndCharactersMapToToolkitCodes) {
    struct Case {
        int32_t sdl;
        uint32_t code;
    } keys[] = {{8, 256}, {127, 259}, {'\r', 262}, {27, 263}, {' ', 269}, {'\t', 272},
                {'-', 271}, {'=', 273}, {0x40000051, 260}, {0x4000004D, 261},
                {0x4000004A, 264}, {0x40000050, 265}, {0x4000004E, 266}, {0x4000004B, 267},
                {0x4000004F, 270}, {0x40000052, 274}, {'a', 'a'}};
    for (const Case& c : keys) EXPECT_EQ(ToolkitKey(c.sdl), c.code) << c.sdl;
    struct Char {
        uint32_t in, out;
    } chars[] = {{3, 257}, {8, 256}, {13, 262}, {22, 268}, {24, 258}, {0, 0}, {1, 1},
                 {30, 30}, {'A', 'A'}, {2, 0xFFFFFFFF}, {9, 0xFFFFFFFF}, {27, 0xFFFFFFFF}};
    for (const Char& c : chars) EXPECT_EQ(MapCharCode(c.in), c.out) << c.in;
    // With Ctrl held the letter counts as control character 3, which the table above maps to 257;
    // with shift it becomes the capital.
    EXPECT_EQ(ToolkitChar('c', 0x0040), 257u);  // Ctrl+C
    EXPECT_EQ(ToolkitChar('q', 0x0001), uint32_t('Q'));
}

}  // namespace
