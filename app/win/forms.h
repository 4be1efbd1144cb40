#pragma once
// The little form library the Windows edition's windows are built on: an application object
// with its message loop, and a form class that lays out native controls in design pixels
// (96 dots per inch) and scales them for the window's DPI.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "userinterface.h"
#include "windowdesign.h"

class TForm;

class TApplication {
public:
    HINSTANCE Instance = nullptr;
    std::u16string Title;  // message boxes' title: the executable's name, see ApplicationTitle
    bool Terminated = false;  // a request to quit was seen; the main loop ends at its next turn
    int ExitCode = 0;

    // Registers the window classes and loads the common controls; call once before any form.
    void Initialize(HINSTANCE instance);
    // Waits for the next message and handles it; a WM_QUIT only sets Terminated.
    void HandleMessage();
    // Handles every pending message without waiting; a WM_QUIT only sets Terminated.
    void ProcessMessages();
    // HandleMessage until Terminated.
    void Run();
    // Shows the text of a failure that no handler caught in the stop-icon box.
    void ShowException(const std::exception& error);

    void Register(TForm* form);
    void Unregister(TForm* form);

private:
    void Dispatch(MSG& message);
    std::vector<TForm*> forms_;
};

extern TApplication Application;

// The Windows edition's side of the core's UserInterface: MessageBoxW boxes, and waits that
// wake on any input for the windows.
class TWinUserInterface final : public UserInterface {
public:
    void ShowMessage(const std::u16string& text) override;
    void ShowError(const std::u16string& text) override;
    bool WaitForMessages(std::uint32_t milliseconds) override;
    void ProcessPendingMessages() override;
    void PrimaryScreenSize(int& width, int& height) override;
};

// A native control placed at a rectangle in design pixels.
struct TControl {
    HWND Handle = nullptr;
    RECT Design = {};  // left, top, right, bottom at 96 dots per inch
};

class TForm {
public:
    TForm() = default;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;
    virtual ~TForm();

    HWND Handle = nullptr;

    // Shows the form modally over the main window; returns when Close() is called or the
    // program is asked to quit.
    void ShowModal();
    void Close();
    bool Visible() const;

    // Design pixels to this window's pixels.
    int Scale(int designPixels) const;

protected:
    struct Style {
        const WindowDesign::Form& Design;  // caption, client size, minimize box
        DWORD WindowStyle, ExtendedStyle;  // WS_MINIMIZEBOX is added where designed
        HWND Owner;
        bool WithIcon;
    };
    void CreateForm(const Style& style);

    // A designed control and what Windows needs to make it.
    struct NativeControl {
        const WindowDesign::Control* Design;
        HWND* Handle;  // receives the control's handle
        const wchar_t* WindowClass;
        DWORD Style, ExtendedStyle;  // WS_TABSTOP is added for a control in the tab order
        int Id;
    };
    // Makes the controls at their designed places with their texts. The Tab key visits a
    // form's controls in the order they were made: those in the tab order are made in it,
    // the others where they stand in `controls`.
    void AddControls(std::vector<NativeControl> controls);
    // Positions the form: centred on the screen, or on `over` when given.
    void CenterOn(HWND over);

    // Events. Command ids and notifications come from this form's controls.
    virtual void Command(int id, int code, HWND control);
    virtual LRESULT Notify(NMHDR& header, bool& handled);
    virtual void ContextMenu(HWND source, POINT screenPoint);
    virtual void CloseQuery();  // the system menu's close; Close() unless overridden
    virtual void DpiChanged() {}
    // The form, or the program while the form is disabled under a modal one, became active.
    virtual void Activated() {}
    // Files dropped on a form that accepts them (DragAcceptFiles); the drop is finished by the
    // caller once this returns.
    virtual void FilesDropped(const std::vector<std::u16string>& paths) { (void)paths; }

private:
    HWND AddControl(const NativeControl& control);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void ApplyDpi(UINT dpi, const RECT* suggested);
    void SetFontForDpi();
    // The title bar's and the taskbar's icons, loaded for the window's DPI.
    void SetIconsForDpi();
    void Destroy();

    std::vector<TControl> controls_;
    int clientWidth_ = 0, clientHeight_ = 0;
    DWORD style_ = 0, extendedStyle_ = 0;
    UINT dpi_ = 96;
    HFONT font_ = nullptr;
    bool withIcon_ = false;
    HICON icons_[2] = {};  // big, small
    bool modalOpen_ = false;
    HWND lastFocus_ = nullptr;
};

// The DPI functions of Windows 10 are looked up at run time so the program still starts on
// older systems, where the screen's DPI applies to every window.
UINT DpiOfWindow(HWND window);
