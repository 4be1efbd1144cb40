/*
 * Runs the program's message loop and turns native windows into forms with virtual events.
 * Application takes a message from the queue, offers it to its form's dialog handling, and
 * otherwise dispatches it to TForm::WindowProc, which finds the form behind the window and lets
 * HandleWindowMessage call the events. Application.Initialize has to run before a form is made,
 * and CreateForm before AddControls, because controls need the parent window, its DPI and its
 * font. ShowModal runs the same loop one level deeper, and Application.Terminated ends both
 * levels.
 */
#include "forms.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "hostcommands.h"
#include "unicode.h"
#include "widetext_win.h"

TApplication Application;

namespace {

const wchar_t MainFormClass[] = L"TForm";
const wchar_t DialogFormClass[] = L"TDialogForm";

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// Null when this system's user32.dll lacks the function, so a caller has to test the result before
// calling it. The cast is unchecked: Function must match the real signature and calling
// convention.
template <typename Function>
Function User32Function(const char* name)
{
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The window rectangle for a client area of `width` x `height` pixels at `dpi`.
SIZE WindowSizeFor(int width, int height, DWORD style, DWORD extendedStyle, UINT dpi)
{
    static const auto adjustForDpi =
        User32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
    RECT rect = {0, 0, width, height};
    if (adjustForDpi)
        adjustForDpi(&rect, style, FALSE, extendedStyle, dpi);
    else
        AdjustWindowRectEx(&rect, style, FALSE, extendedStyle);
    // The frame grows the rectangle outwards, so left and top go below zero and have to be
    // subtracted: if {0, 0, 400, 300} becomes {-8, -31, 408, 308}, the size is 416 by 339.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

bool IsPushButton(HWND control)
{
    wchar_t windowClass[16] = {};
    GetClassNameW(control, windowClass, 16);
    // The type bits mean a button kind only for the button class; other classes use the same bits
    // for their own styles, so the class name is compared too.
    const LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
    return lstrcmpiW(windowClass, WC_BUTTONW) == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

}  // namespace

UINT DpiOfWindow(HWND window)
{
    static const auto dpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (dpiForWindow && window) {
        const UINT dpi = dpiForWindow(window);
        if (dpi)
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// ---------------------------------------------------------------------------------------------
// TApplication

void TApplication::Initialize(HINSTANCE instance)
{
    Instance = instance;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;  // replaced per form, see TForm::CreateForm
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour given as a class brush has to be its index plus one, so that index 0 is not
    // taken for no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = DialogFormClass;
    RegisterClassExW(&windowClass);

    // The class's icons are at the system's metrics; each window sets its own for its DPI
    // (TForm::SetIconsForDpi).
    windowClass.lpszClassName = MainFormClass;
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXICON),
                                                      GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    RegisterClassExW(&windowClass);
}

void TApplication::Register(TForm* form)
{
    forms_.push_back(form);
}

void TApplication::Unregister(TForm* form)
{
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
}

void TApplication::Dispatch(MSG& message)
{
    // Tab and Shift+Tab move between the controls of the form that holds the focus, as in a
    // dialog. Enter and Esc reach the form as the commands IDOK and IDCANCEL, which no form
    // here answers: no button is a default or cancel button.
    if (message.hwnd) {
        // The message is often for a control, so the form is found through the control's top-level
        // window. When IsDialogMessageW returns true it has already translated and dispatched the
        // message; going on would deliver it twice.
        HWND root = GetAncestor(message.hwnd, GA_ROOT);
        for (TForm* form : forms_)
            if (form->Handle == root && IsDialogMessageW(root, &message))
                return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void TApplication::HandleMessage()
{
    MSG message;
    const BOOL result = GetMessageW(&message, nullptr, 0, 0);
    if (result == 0) {
        Terminated = true;
        ExitCode = static_cast<int>(message.wParam);
    } else if (result == -1) {
        // A failed GetMessageW also ends the loop, or Run could spin on the same error; ExitCode
        // keeps its value.
        Terminated = true;
    } else {
        Dispatch(message);
    }
}

void TApplication::ProcessMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Kept, not acted on: the code that is waiting finishes first, and the main loop
            // ends when control comes back to it.
            Terminated = true;
            ExitCode = static_cast<int>(message.wParam);
            // The queue is emptied even after a WM_QUIT; since that message is now consumed,
            // Terminated is what tells the loops to stop.
            continue;
        }
        Dispatch(message);
    }
}

void TApplication::Run()
{
    // Tested before each wait: ProcessMessages may have taken the WM_QUIT during a handler, and
    // GetMessageW would then wait for one that does not come again.
    while (!Terminated)
        HandleMessage();
}

void TApplication::ShowException(const std::exception& error)
{
    MessageBoxW(GetActiveWindow(), Wide(ErrorBoxText(Utf8ToUtf16(error.what()))), Wide(Title),
                MB_OK | MB_ICONSTOP);
}

// ---------------------------------------------------------------------------------------------
// TWinUserInterface

void TWinUserInterface::ShowMessage(const std::u16string& text)
{
    MessageBoxW(GetActiveWindow(), Wide(text), Wide(Application.Title), MB_OK);
}

void TWinUserInterface::ShowError(const std::u16string& text)
{
    MessageBoxW(GetActiveWindow(), Wide(text), Wide(Application.Title), MB_OK | MB_ICONSTOP);
}

bool TWinUserInterface::WaitForMessages(std::uint32_t milliseconds)
{
    // An event that nobody signals: the wait ends on input for the windows or on time.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        // Without the event, sleep briefly and report input, so the caller can look at the queue:
        // a request for 500 ms sleeps 10, one for 3 sleeps 3.
        Sleep(std::min<std::uint32_t>(milliseconds, 10));
        return true;
    }
    const DWORD result = MsgWaitForMultipleObjects(1, &event, FALSE, milliseconds, QS_ALLINPUT);
    CloseHandle(event);
    return result != WAIT_TIMEOUT;
}

void TWinUserInterface::ProcessPendingMessages()
{
    Application.ProcessMessages();
}

void TWinUserInterface::PrimaryScreenSize(int& width, int& height)
{
    // The program is per-monitor DPI aware, so these are physical pixels.
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
}

// ---------------------------------------------------------------------------------------------
// TForm

TForm::~TForm()
{
    Destroy();
}

void TForm::Destroy()
{
    // The window goes first because it and its controls still use the font and the icons.
    // WM_NCDESTROY arrives within this call and sets Handle to null.
    if (Handle)
        DestroyWindow(Handle);
    if (font_) {
        DeleteObject(font_);
        font_ = nullptr;
    }
    for (HICON& icon : icons_) {
        if (icon)
            DestroyIcon(icon);
        icon = nullptr;
    }
}

void TForm::SetIconsForDpi()
{
    // A per-monitor aware window is drawn at its monitor's DPI: icons made at the system's
    // metrics would be scaled up blurred on a second, denser monitor.
    static const auto metricsForDpi = User32Function<GetSystemMetricsForDpiFunction>("GetSystemMetricsForDpi");
    const auto metric = [this](int index) {
        return metricsForDpi ? metricsForDpi(index, dpi_) : GetSystemMetrics(index);
    };
    const struct {
        WPARAM Kind;
        int Width, Height;
    } sizes[] = {{ICON_BIG, SM_CXICON, SM_CYICON}, {ICON_SMALL, SM_CXSMICON, SM_CYSMICON}};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const HICON icon = static_cast<HICON>(LoadImageW(Application.Instance, L"MAINICON", IMAGE_ICON,
                                                         metric(sizes[i].Width), metric(sizes[i].Height),
                                                         LR_DEFAULTCOLOR));
        if (!icon)
            continue;
        // The window takes the new icon before the old one is destroyed, so it does not hold a
        // dead handle. WM_SETICON does not pass ownership; icons_ keeps the handle for Destroy.
        SendMessageW(Handle, WM_SETICON, sizes[i].Kind, reinterpret_cast<LPARAM>(icon));
        if (icons_[i])
            DestroyIcon(icons_[i]);
        icons_[i] = icon;
    }
}

int TForm::Scale(int designPixels) const
{
    // MulDiv rounds to the nearest pixel and keeps a 64-bit product: 75 design pixels at 144 DPI
    // are 112.5, which becomes 113.
    return MulDiv(designPixels, static_cast<int>(dpi_), 96);
}

void TForm::CreateForm(const Style& style)
{
    clientWidth_ = style.Design.ClientWidth;
    clientHeight_ = style.Design.ClientHeight;
    style_ = style.WindowStyle | (style.Design.MinimizeBox ? WS_MINIMIZEBOX : 0);
    extendedStyle_ = style.ExtendedStyle;
    // The window's DPI is known only once it exists, so it is made at a provisional size and sized
    // properly below. Until WindowProc is installed, DefWindowProcW answers its messages:
    // WM_CREATE does not reach the form.
    Handle = CreateWindowExW(extendedStyle_, style.WithIcon ? MainFormClass : DialogFormClass,
                             Wide(style.Design.Caption), style_, CW_USEDEFAULT, CW_USEDEFAULT,
                             clientWidth_, clientHeight_, style.Owner, nullptr, Application.Instance,
                             nullptr);
    if (!Handle)
        throw std::runtime_error("Cannot create a window");
    // The pointer is stored before the procedure is replaced, so WindowProc finds the form from
    // its first message.
    SetWindowLongPtrW(Handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(Handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm::WindowProc));
    Application.Register(this);
    dpi_ = DpiOfWindow(Handle);
    withIcon_ = style.WithIcon;
    SetFontForDpi();
    if (withIcon_)
        SetIconsForDpi();
    const SIZE size = WindowSizeFor(Scale(clientWidth_), Scale(clientHeight_), style_, extendedStyle_, dpi_);
    SetWindowPos(Handle, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::AddControls(std::vector<NativeControl> controls)
{
    const auto inTabOrder = [](const NativeControl& control) {
        return control.Design->TabOrder != WindowDesign::NoTabStop;
    };
    // The controls in the tab order change places among themselves, sorted by it.
    std::vector<std::size_t> slots;
    // slots remembers the places and sorted the controls: A (order 2), a label outside the tab
    // order and B (order 1) give slots 0 and 2 and sorted B, A, so the result is B, label, A.
    std::vector<NativeControl> sorted;
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (inTabOrder(controls[i])) {
            slots.push_back(i);
            sorted.push_back(controls[i]);
        }
    std::stable_sort(sorted.begin(), sorted.end(), [](const NativeControl& a, const NativeControl& b) {
        return a.Design->TabOrder < b.Design->TabOrder;
    });
    for (std::size_t i = 0; i < slots.size(); ++i)
        controls[slots[i]] = sorted[i];

    for (NativeControl& control : controls) {
        if (inTabOrder(control))
            control.Style |= WS_TABSTOP;
        *control.Handle = AddControl(control);
    }
}

HWND TForm::AddControl(const NativeControl& native)
{
    const WindowDesign::Rect& place = native.Design->Place;
    TControl control;
    // TControl::Design holds edges, not a size: Left 10 and Width 80 give a right edge of 90.
    // ApplyDpi subtracts them again.
    control.Design = {place.Left, place.Top, place.Left + place.Width, place.Top + place.Height};
    // A drop-down list's window includes its list: give it room for the five items.
    const int listRoom = (native.Style & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST ? 120 : 0;
    control.Handle = CreateWindowExW(native.ExtendedStyle, native.WindowClass, Wide(native.Design->Text),
                                     native.Style | WS_CHILD | WS_VISIBLE, Scale(place.Left),
                                     Scale(place.Top), Scale(place.Width), Scale(place.Height + listRoom),
                                     Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(native.Id)),
                                     Application.Instance, nullptr);
    // When this leaves a derived form's constructor, ~TForm still runs and destroys the window
    // with the controls made so far.
    if (!control.Handle)
        throw std::runtime_error("Cannot create a control");
    SendMessageW(control.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    controls_.push_back(control);
    return control.Handle;
}

void TForm::SetFontForDpi()
{
    LOGFONTW font = {};
    // A negative height asks for the character height rather than the cell height: a PixelHeight
    // of 12 at 144 DPI gives -18.
    font.lfHeight = -MulDiv(WindowDesign::WindowFont.PixelHeight, static_cast<int>(dpi_), 96);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, Wide(WindowDesign::WindowFont.Face), LF_FACESIZE);
    // The controls get the new font before the old one is deleted, since WM_SETFONT only lends
    // them the handle. On the call from CreateForm there are no controls and no old font.
    HFONT old = font_;
    font_ = CreateFontIndirectW(&font);
    for (const TControl& control : controls_)
        SendMessageW(control.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old)
        DeleteObject(old);
}

void TForm::ApplyDpi(UINT dpi, const RECT* suggested)
{
    dpi_ = dpi;
    SetFontForDpi();
    if (withIcon_)
        SetIconsForDpi();
    const SIZE size = WindowSizeFor(Scale(clientWidth_), Scale(clientHeight_), style_, extendedStyle_, dpi_);
    RECT now;
    GetWindowRect(Handle, &now);
    // Only the position is taken from the suggested rectangle; the size comes from the design, so
    // moving between monitors does not add up rounding errors.
    const POINT at = suggested ? POINT{suggested->left, suggested->top} : POINT{now.left, now.top};
    SetWindowPos(Handle, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    for (const TControl& control : controls_) {
        const RECT& design = control.Design;
        RECT current;
        GetWindowRect(control.Handle, &current);
        const bool dropDown = (GetWindowLongW(control.Handle, GWL_STYLE) & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST;
        // Has to match the list room in AddControl, or the drop-down list would change its length
        // after a DPI change.
        const int height = design.bottom - design.top + (dropDown ? 120 : 0);
        SetWindowPos(control.Handle, nullptr, Scale(design.left), Scale(design.top),
                     Scale(design.right - design.left), Scale(height), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    DpiChanged();
}

void TForm::CenterOn(HWND over)
{
    RECT window;
    GetWindowRect(Handle, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    RECT area;
    if (over && IsWindowVisible(over)) {
        GetWindowRect(over, &area);
    } else {
        MONITORINFO monitor = {sizeof monitor, {}, {}, 0};
        GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
        area = monitor.rcMonitor;
    }
    int left = area.left + (area.right - area.left - width) / 2;
    int top = area.top + (area.bottom - area.top - height) / 2;
    // Keep the whole window on the screen it lands on.
    MONITORINFO monitor = {sizeof monitor, {}, {}, 0};
    const RECT target = {left, top, left + width, top + height};
    if (GetMonitorInfoW(MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // The upper bound is applied first, so a window larger than the work area keeps its left
        // and top edges in view: 1200 wide on 0 to 1000 gives at most -200, then max(0, -200) = 0.
        left = std::max<int>(work.left, std::min<int>(left, work.right - width));
        top = std::max<int>(work.top, std::min<int>(top, work.bottom - height));
    }
    SetWindowPos(Handle, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::ShowModal()
{
    HWND owner = GetWindow(Handle, GW_OWNER);
    CenterOn(owner);
    modalOpen_ = true;
    if (owner)
        EnableWindow(owner, FALSE);
    ShowWindow(Handle, SW_SHOW);
    SetActiveWindow(Handle);
    HWND focus = lastFocus_ && IsWindow(lastFocus_) ? lastFocus_ : GetNextDlgTabItem(Handle, nullptr, FALSE);
    if (focus)
        SetFocus(focus);
    // Close ends this loop through modalOpen_. Terminated stays set, so on a quit request the
    // outer loop ends as well.
    while (modalOpen_ && !Application.Terminated)
        Application.HandleMessage();
    modalOpen_ = false;
    // Enable the owner before hiding, so the activation goes back to it and not elsewhere.
    if (owner)
        EnableWindow(owner, TRUE);
    HWND focused = GetFocus();
    if (focused && IsChild(Handle, focused))
        lastFocus_ = focused;
    ShowWindow(Handle, SW_HIDE);
    if (owner)
        SetActiveWindow(owner);
}

void TForm::Close()
{
    // While modal only the flag changes: ShowModal goes on after the current message, enables the
    // owner and then hides the form. Hiding here would happen while the owner is still disabled.
    if (modalOpen_)
        modalOpen_ = false;
    else
        ShowWindow(Handle, SW_HIDE);
}

bool TForm::Visible() const
{
    return Handle && IsWindowVisible(Handle);
}

void TForm::Command(int, int, HWND) {}

LRESULT TForm::Notify(NMHDR&, bool& handled)
{
    handled = false;
    return 0;
}

void TForm::ContextMenu(HWND, POINT) {}

void TForm::CloseQuery()
{
    Close();
}

LRESULT CALLBACK TForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(window, message, wParam, lParam);
    // Exceptions must not unwind through the system's frames: a handler's failure ends the
    // handler and is shown, and the program goes on.
    LRESULT result = 0;
    GuardCommand([&] { result = form->HandleWindowMessage(message, wParam, lParam); });
    return result;
}

LRESULT TForm::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // Enter reaches a form from the dialog manager as IDOK, since no button is a default
        // one: on a push button that has the focus (reached with the mouse, or by a form
        // that gave it back) it presses that button, as Space does.
        if (LOWORD(wParam) == IDOK && !lParam) {
            HWND focus = GetFocus();
            if (focus && IsChild(Handle, focus) && IsPushButton(focus)) {
                // BM_CLICK makes the button send its own WM_COMMAND, with its id and handle, so
                // the click comes back through this case to Command.
                SendMessageW(focus, BM_CLICK, 0, 0);
                return 0;
            }
        }
        // Lets through control notifications, which carry a handle, and commands with a zero code
        // such as menu items; an accelerator, with code 1 and no handle, is dropped.
        if (lParam || HIWORD(wParam) == 0)
            Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY: {
        bool handled = false;
        const LRESULT result = Notify(*reinterpret_cast<NMHDR*>(lParam), handled);
        if (handled)
            return result;
        break;
    }
    case WM_CONTEXTMENU:
        // The macros keep the sign: a monitor left of the primary one has negative x. The
        // context-menu key gives (-1, -1).
        ContextMenu(reinterpret_cast<HWND>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_CLOSE:
        // Returning 0 keeps DefWindowProcW from destroying the window; what happens is up to
        // CloseQuery.
        CloseQuery();
        return 0;
    case WM_ACTIVATE:
        // A plain window does not give the focus back to its control when it is activated
        // again; a form does.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focused = GetFocus();
            if (focused && IsChild(Handle, focused))
                lastFocus_ = focused;
        } else if (!HIWORD(wParam)) {
            HWND focus = lastFocus_ && IsWindow(lastFocus_) ? lastFocus_
                                                            : GetNextDlgTabItem(Handle, nullptr, FALSE);
            if (focus)
                SetFocus(focus);
        }
        if (LOWORD(wParam) != WA_INACTIVE)
            Activated();
        return 0;
    case WM_ACTIVATEAPP:
        // A form disabled under a modal one gets no WM_ACTIVATE when the user comes back to
        // the program, but this.
        if (wParam)
            Activated();
        break;
    case WM_DPICHANGED:
        ApplyDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::u16string> paths;
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The first call gives the length without the terminator; the second is told one more,
            // and its terminator lands on the one wstring already keeps there.
            std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
            DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
            paths.emplace_back(path.begin(), path.end());
        }
        // Finished before anything is shown: the program the files came from waits for it.
        DragFinish(drop);
        FilesDropped(paths);
        return 0;
    }
    case WM_NCDESTROY: {
        Application.Unregister(this);
        SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
        // Handle has to be null when this returns, so that Destroy and Visible see no window, yet
        // DefWindowProcW still needs it: hence the copy.
        HWND window = Handle;
        Handle = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
        break;
    }
    return DefWindowProcW(Handle, message, wParam, lParam);
}
