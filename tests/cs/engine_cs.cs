// A caller of the engine written in C#, through P/Invoke with the declarations the README
// gives: engine_cs ORIGIN KEY_HEX ROOT OBJECT_BASE. It updates with a progress and a
// notice callback, prints "name=value" lines as tests/c/engine_c.c does, and ends with 0
// when the update installed the game and handed back slot 1.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class EngineCs {
  [StructLayout(LayoutKind.Sequential)]
  struct Options {
    public uint Size; public IntPtr Root; public int Channel; public IntPtr Previous, Bound, Origin, KeyHex, ObjectBase;
    public Progress OnProgress; public IntPtr ProgressUser; public Notice OnNotice; public IntPtr NoticeUser; public IntPtr Cancel;
  }
  [StructLayout(LayoutKind.Sequential)]
  struct Result {
    public int Code; public IntPtr Name, Message, Cause; public int Changed; public uint Release;
    public IntPtr Digest, Notice, Folder; public long Planned, Received; public IntPtr Downloaded, DownloadedCount, Internal;
  }
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate void Progress(IntPtr user, IntPtr path, long done, long planned);
  [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate void Notice(IntPtr user, IntPtr text);
  [DllImport("orvane_engine.dll", CallingConvention = CallingConvention.Cdecl)] static extern void orvane_options_init(ref Options o);
  [DllImport("orvane_engine.dll", CallingConvention = CallingConvention.Cdecl)] static extern int orvane_update(ref Options o, out IntPtr slot, out Result r);
  [DllImport("orvane_engine.dll", CallingConvention = CallingConvention.Cdecl)] static extern void orvane_result_free(ref Result r);
  [DllImport("orvane_engine.dll", CallingConvention = CallingConvention.Cdecl)] static extern int orvane_slot_number(IntPtr slot);
  [DllImport("orvane_engine.dll", CallingConvention = CallingConvention.Cdecl)] static extern void orvane_slot_close(IntPtr slot);
  [DllImport("orvane_engine.dll", CallingConvention = CallingConvention.Cdecl)] static extern IntPtr orvane_version();

  // UTF-8 both ways by hand: the runtime of this test predates Marshal's UTF-8 helpers.
  static IntPtr Utf8(string s) {
    byte[] b = Encoding.UTF8.GetBytes(s + "\0");
    IntPtr p = Marshal.AllocHGlobal(b.Length);
    Marshal.Copy(b, 0, p, b.Length);
    return p;
  }
  static string Text(IntPtr p) {
    int n = 0;
    while (Marshal.ReadByte(p, n) != 0) n++;
    byte[] b = new byte[n];
    Marshal.Copy(p, b, 0, n);
    return Encoding.UTF8.GetString(b);
  }

  static int Main(string[] args) {
    if (args.Length != 4) return 2;
    Console.Out.NewLine = "\n";
    Console.WriteLine("version=" + Text(orvane_version()));
    long finished = 0;
    // Kept in locals until the call returns, so that the collector leaves them alone.
    Progress progress = (user, path, done, planned) => { if (done == planned) finished++; };
    Notice notice = (user, text) => Console.WriteLine("notice=" + Text(text));
    var o = new Options();
    orvane_options_init(ref o);
    o.Origin = Utf8(args[0]); o.KeyHex = Utf8(args[1]); o.Root = Utf8(args[2]); o.ObjectBase = Utf8(args[3]);
    o.OnProgress = progress; o.OnNotice = notice;
    IntPtr slot;
    Result r;
    int code = orvane_update(ref o, out slot, out r);
    Console.WriteLine("update=" + Text(r.Name));
    GC.KeepAlive(progress); GC.KeepAlive(notice);
    if (code != 0) {
      Console.WriteLine("cause=" + Text(r.Cause));
      orvane_result_free(ref r);
      return 1;
    }
    int number = orvane_slot_number(slot);
    Console.WriteLine("folder=" + Text(r.Folder));
    Console.WriteLine("release=" + r.Release + "\nreceived=" + r.Received + "\nslot=" + number + "\nfinished=" + finished);
    orvane_result_free(ref r);
    orvane_slot_close(slot);
    return number == 1 && finished > 0 ? 0 : 1;
  }
}
