#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    MessageBoxW(nullptr, L"Copia de Seguridad", L"Merovel", MB_OK);
    return 0;
}
