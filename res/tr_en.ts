<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>软件名称:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Ormika电能表助手</source>
        <translation>Ormika Electric Energy Meter Assistant</translation>
    </message>
    <message>
        <source>软件版本:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>版权所有:</source>
        <translation>Copyright:</translation>
    </message>
    <message>
        <source>电话：</source>
        <translation>Telephone:</translation>
    </message>
    <message>
        <source>地址:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Ormika</source>
        <translation>Ormika</translation>
    </message>
    <message>
        <source>+86 000 0000 0000</source>
        <translation>+86 000 0000 0000</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
</context>
<context>
    <name>AlarmLogWindow</name>
    <message>
        <source>报警记录</source>
        <translation>Alarm log</translation>
    </message>
    <message>
        <source>全部电能表</source>
        <translation>All meters</translation>
    </message>
    <message>
        <source>全部报警</source>
        <translation>All alarms</translation>
    </message>
    <message>
        <source>仅未清除</source>
        <translation>Not cleared only</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>电能表</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>发生时间</source>
        <translation>Raised</translation>
    </message>
    <message>
        <source>测量值</source>
        <translation>Measured</translation>
    </message>
    <message>
        <source>报警值</source>
        <translation>Threshold</translation>
    </message>
    <message>
        <source>确认时间</source>
        <translation>Acknowledged</translation>
    </message>
    <message>
        <source>清除时间</source>
        <translation>Cleared</translation>
    </message>
    <message>
        <source>未清除</source>
        <translation>Not cleared</translation>
    </message>
    <message>
        <source>未确认</source>
        <translation>Not acknowledged</translation>
    </message>
    <message>
        <source>读取中</source>
        <translation>Reading</translation>
    </message>
    <message>
        <source>读取报警记录失败</source>
        <translation>Reading the alarm log failed</translation>
    </message>
    <message>
        <source>显示最新的 %1 条</source>
        <translation>Showing the newest %1</translation>
    </message>
    <message>
        <source>共 %1 条</source>
        <translation>%1 in all</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export failed</translation>
    </message>
    <message>
        <source>无法写入 %1:%2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>BusMonitorWindow</name>
    <message>
        <source>总线监视</source>
        <translation>Bus monitor</translation>
    </message>
    <message>
        <source>全部线路</source>
        <translation>All lines</translation>
    </message>
    <message>
        <source>全部仪表</source>
        <translation>All meters</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>另存为CSV</source>
        <translation>Save as CSV</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>仪表</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>Requests</translation>
    </message>
    <message>
        <source>回复</source>
        <translation>Replies</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>Timeouts</translation>
    </message>
    <message>
        <source>CRC错误</source>
        <translation>CRC errors</translation>
    </message>
    <message>
        <source>异常</source>
        <translation>Exceptions</translation>
    </message>
    <message>
        <source>丢弃字节</source>
        <translation>Dropped bytes</translation>
    </message>
    <message>
        <source>迟到回复</source>
        <translation>Late replies</translation>
    </message>
    <message>
        <source>延迟中位数(ms)</source>
        <translation>Latency median (ms)</translation>
    </message>
    <message>
        <source>延迟P95(ms)</source>
        <translation>Latency p95 (ms)</translation>
    </message>
    <message>
        <source>最后错误</source>
        <translation>Last error</translation>
    </message>
    <message>
        <source>错误时间</source>
        <translation>Error time</translation>
    </message>
    <message>
        <source>各仪表统计(自打开本窗口以来)</source>
        <translation>Statistics per meter (since this window opened)</translation>
    </message>
    <message>
        <source>共 %1 条</source>
        <translation>%1 exchanges</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
</context>
<context>
    <name>BusScan</name>
    <message>
        <source>仪表型号 %1 没有扫描用的探测值</source>
        <translation>Profile %1 has no probe for a scan</translation>
    </message>
    <message>
        <source>地址范围应在 1 到 247 之间</source>
        <translation>The address range must lie within 1 to 247</translation>
    </message>
    <message>
        <source>扫描正在进行</source>
        <translation>A scan is running</translation>
    </message>
    <message>
        <source>未知的仪表型号：%1</source>
        <translation>Unknown profile: %1</translation>
    </message>
    <message>
        <source>没有可用于扫描的仪表型号</source>
        <translation>No profile has a probe for a scan</translation>
    </message>
    <message>
        <source>没有指定要扫描的线路</source>
        <translation>No line to scan was given</translation>
    </message>
    <message>
        <source>线路 %1 正在采集数据，请先删除其上的仪表再扫描。</source>
        <translation>Line %1 is being polled; delete its meters before scanning it.</translation>
    </message>
    <message>
        <source>请选择要尝试的波特率</source>
        <translation>Choose the baud rates to try</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Connection timed out</translation>
    </message>
</context>
<context>
    <name>CurveLens</name>
    <message>
        <source>复位</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>回到实时曲线(双击曲线也可)</source>
        <translation>Back to the live span (or double-click the curve)</translation>
    </message>
    <message>
        <source>报警值 %1</source>
        <translation>Threshold %1</translation>
    </message>
</context>
<context>
    <name>DatabaseOpener</name>
    <message>
        <source>该路径不是文件（可能是一个文件夹）</source>
        <translation>the path is not a file (it may be a folder)</translation>
    </message>
    <message>
        <source>该文件不是数据库</source>
        <translation>the file is not a database</translation>
    </message>
    <message>
        <source>文件不完整（已被截断）</source>
        <translation>the file is incomplete (truncated)</translation>
    </message>
    <message>
        <source>文件已损坏</source>
        <translation>the file is damaged</translation>
    </message>
    <message>
        <source>文件只读，无法写入</source>
        <translation>the file is read-only and cannot be written</translation>
    </message>
    <message>
        <source>文件被另一个程序锁定（已等待 %1 秒）</source>
        <translation>another program holds the file locked (waited %1 s)</translation>
    </message>
    <message>
        <source>无法打开该文件（%1）</source>
        <translation>the file cannot be opened (%1)</translation>
    </message>
    <message>
        <source>无法在文件中建立数据表（%1）</source>
        <translation>the tables cannot be made in the file (%1)</translation>
    </message>
    <message>
        <source>无法打开电能数据库：
%1

原因：%2

程序将退出。详情见日志：
%3</source>
        <translation>The energy database cannot be opened:
%1

Reason: %2

The program will end. Details are in the log:
%3</translation>
    </message>
    <message>
        <source>电能数据库被另一个程序占用，正在等待（最多 %1 秒）…
%2</source>
        <translation>Another program is using the energy database; waiting (at most %1 s)…
%2</translation>
    </message>
    <message>
        <source>等待数据库</source>
        <translation>Waiting for the database</translation>
    </message>
    <message>
        <source>无法打开数据库</source>
        <translation>Database cannot be opened</translation>
    </message>
</context>
<context>
    <name>EnergyTableWidget</name>
    <message>
        <source>电能</source>
        <translation>Energy</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Prompt</translation>
    </message>
    <message>
        <source>您确定清除%1的电能记录?</source>
        <translation>Clear the energy records of %1?</translation>
    </message>
    <message>
        <source>清除成功</source>
        <translation>Cleared</translation>
    </message>
    <message>
        <source>清除失败</source>
        <translation>Clearing failed</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>无法导出到%1</source>
        <translation>Cannot export to %1</translation>
    </message>
    <message>
        <source>已导出%1行到%2</source>
        <translation>Rows exported to %2: %1</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>千瓦时</source>
        <translation>kWh</translation>
    </message>
    <message>
        <source>每日电能</source>
        <translation>Daily energy</translation>
    </message>
    <message>
        <source>日期范围内的读数</source>
        <translation>Readings of a date range</translation>
    </message>
    <message>
        <source>从</source>
        <translation>From</translation>
    </message>
    <message>
        <source>到</source>
        <translation>To</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在导出…</source>
        <translation>Exporting…</translation>
    </message>
    <message>
        <source>无法读取存储的读数</source>
        <translation>Cannot read the stored readings</translation>
    </message>
    <message>
        <source>全部日期</source>
        <translation>All dates</translation>
    </message>
    <message>
        <source>本月</source>
        <translation>This month</translation>
    </message>
    <message>
        <source>上月</source>
        <translation>Last month</translation>
    </message>
    <message>
        <source>今年</source>
        <translation>This year</translation>
    </message>
    <message>
        <source>电价设置</source>
        <translation>Tariffs</translation>
    </message>
</context>
<context>
    <name>ExchangeTableModel</name>
    <message>
        <source>正常</source>
        <translation>ok</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>timeout</translation>
    </message>
    <message>
        <source>CRC错误</source>
        <translation>CRC error</translation>
    </message>
    <message>
        <source>异常 %1</source>
        <translation>exception %1</translation>
    </message>
    <message>
        <source>地址/功能码错误</source>
        <translation>wrong address/function</translation>
    </message>
    <message>
        <source>迟到的回复</source>
        <translation>late reply</translation>
    </message>
    <message>
        <source>丢弃字节 %1</source>
        <translation>dropped bytes %1</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>回复</source>
        <translation>Reply</translation>
    </message>
    <message>
        <source>延迟(ms)</source>
        <translation>Latency (ms)</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
</context>
<context>
    <name>GuideWindow</name>
    <message>
        <source>用户指南</source>
        <translation>User guide</translation>
    </message>
    <message>
        <source>找不到用户指南。</source>
        <translation>The user guide is missing.</translation>
    </message>
</context>
<context>
    <name>LineStateColumn</name>
    <message>
        <source>重试中 (自 00:00:00)</source>
        <translation>retrying (since 00:00:00)</translation>
    </message>
    <message>
        <source>已打开</source>
        <translation>open</translation>
    </message>
    <message>
        <source>重试中 (自 %1)</source>
        <translation>retrying (since %1)</translation>
    </message>
    <message>
        <source>已关闭</source>
        <translation>closed</translation>
    </message>
</context>
<context>
    <name>MainActions</name>
    <message>
        <source>报警记录</source>
        <translation>Alarm log</translation>
    </message>
    <message>
        <source>曲线</source>
        <translation>Curves</translation>
    </message>
    <message>
        <source>总览</source>
        <translation>Overview</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>关闭后将停止记录。是否退出?</source>
        <translation>Closing stops recording. Quit?</translation>
    </message>
    <message>
        <source>在托盘中继续运行</source>
        <translation>Keep running in the tray</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>显示窗口</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
</context>
<context>
    <name>MainWidget</name>
    <message>
        <source>Ormika电子-电能表助手</source>
        <translation>Ormika Electric Energy Meter Assistant</translation>
    </message>
    <message>
        <source>终端列表</source>
        <translation>Terminal List</translation>
    </message>
    <message>
        <source>电压曲线(单位V)</source>
        <translation>Voltage (V)</translation>
    </message>
    <message>
        <source>电流曲线(单位A)</source>
        <translation>Current (A)</translation>
    </message>
    <message>
        <source>功率曲线(单位W)</source>
        <translation>Power (W)</translation>
    </message>
    <message>
        <source>电能曲线(单位kWh)</source>
        <translation>Energy (kWh)</translation>
    </message>
    <message>
        <source>详细数据</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>一小时内</source>
        <translation>Last hour</translation>
    </message>
    <message>
        <source>一天内</source>
        <translation>Last day</translation>
    </message>
    <message>
        <source>一分钟内</source>
        <translation>Last minute</translation>
    </message>
    <message>
        <source>15天内</source>
        <translation>Last 15 days</translation>
    </message>
    <message>
        <source>一年内</source>
        <translation>Last year</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>提示设置</source>
        <translation>Prompt Setting</translation>
    </message>
    <message>
        <source>服务器设置</source>
        <translation>Server Setting</translation>
    </message>
    <message>
        <source>终端设置</source>
        <translation>Terminal Setting</translation>
    </message>
    <message>
        <source>计时清零</source>
        <translation>Clear Time</translation>
    </message>
    <message>
        <source>电能清零</source>
        <translation>Clear Energy</translation>
    </message>
    <message>
        <source>电费清零</source>
        <translation>Clear Cost</translation>
    </message>
    <message>
        <source>界面设置</source>
        <translation>UI Setting</translation>
    </message>
    <message>
        <source>关于软件</source>
        <translation>About</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>英文</source>
        <translation>English</translation>
    </message>
    <message>
        <source>电压:---</source>
        <translation>Voltage:---</translation>
    </message>
    <message>
        <source>电流:---</source>
        <translation>Current:---</translation>
    </message>
    <message>
        <source>电能:---</source>
        <translation>Energy:---</translation>
    </message>
    <message>
        <source>功率:---</source>
        <translation>Power:---</translation>
    </message>
    <message>
        <source>功率因数:---</source>
        <translation>Power Factor:---</translation>
    </message>
    <message>
        <source>温度:---</source>
        <translation>Temperature:---</translation>
    </message>
    <message>
        <source>计时:---</source>
        <translation>Time:---</translation>
    </message>
    <message>
        <source>单价:---</source>
        <translation>Price:---</translation>
    </message>
    <message>
        <source>电费:---</source>
        <translation>Cost:---</translation>
    </message>
    <message>
        <source>频率:---</source>
        <translation>Frequency:---</translation>
    </message>
    <message>
        <source>电能</source>
        <translation>Energy</translation>
    </message>
    <message>
        <source>电费</source>
        <translation>Cost</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Prompt</translation>
    </message>
    <message>
        <source>是否清除%1数据?</source>
        <translation>Clear the %1 data?</translation>
    </message>
    <message>
        <source>清除成功</source>
        <translation>Cleared</translation>
    </message>
    <message>
        <source>清除%1失败</source>
        <translation>Clearing the %1 failed</translation>
    </message>
    <message>
        <source>是否清除延时数据?</source>
        <translation>Clear the working time?</translation>
    </message>
    <message>
        <source>清除延时成功</source>
        <translation>Working time cleared</translation>
    </message>
    <message>
        <source>清除延时失败</source>
        <translation>Clearing the working time failed</translation>
    </message>
    <message>
        <source>离线 (尚无读数)</source>
        <translation>Offline (no reading yet)</translation>
    </message>
    <message>
        <source>离线 (最后读数 %1)</source>
        <translation>Offline (last reading %1)</translation>
    </message>
    <message>
        <source>服务器: %1</source>
        <translation>Server: %1</translation>
    </message>
    <message>
        <source>%1 (排队 %2)</source>
        <translation>%1 (%2 queued)</translation>
    </message>
    <message>
        <source>%1 (离线)</source>
        <translation>%1 (offline)</translation>
    </message>
    <message>
        <source>电压:%1</source>
        <translation>Voltage: %1</translation>
    </message>
    <message>
        <source>电流:%1</source>
        <translation>Current: %1</translation>
    </message>
    <message>
        <source>电能:%1</source>
        <translation>Energy: %1</translation>
    </message>
    <message>
        <source>功率:%1</source>
        <translation>Power: %1</translation>
    </message>
    <message>
        <source>功率因数:%1</source>
        <translation>Power Factor: %1</translation>
    </message>
    <message>
        <source>温度:%1</source>
        <translation>Temperature: %1</translation>
    </message>
    <message>
        <source>计时:%1</source>
        <translation>Time: %1</translation>
    </message>
    <message>
        <source>单价:%1元</source>
        <translation>Price: %1 RMB</translation>
    </message>
    <message>
        <source>电费:%1元</source>
        <translation>Cost: %1 RMB</translation>
    </message>
    <message>
        <source>频率:%1</source>
        <translation>Frequency: %1</translation>
    </message>
    <message>
        <source>清除电费会将电能表的电能计数清零，电能数据也一并清除。是否继续?</source>
        <translation>Clearing the cost resets the meter's energy counter to zero, so the energy data is cleared too. Continue?</translation>
    </message>
    <message>
        <source>请重新启动软件</source>
        <translation>Please restart this software.</translation>
    </message>
    <message>
        <source>过压</source>
        <translation>Over voltage</translation>
    </message>
    <message>
        <source>过流</source>
        <translation>Over current</translation>
    </message>
    <message>
        <source>超过功率报警设定值</source>
        <translation>Power above its alarm setting</translation>
    </message>
    <message>
        <source>超过电能报警设定值</source>
        <translation>Energy above its alarm setting</translation>
    </message>
    <message>
        <source>超过温度报警设定值</source>
        <translation>Temperature above its alarm setting</translation>
    </message>
    <message>
        <source>超过延时设定值</source>
        <translation>Working time above its delay setting</translation>
    </message>
    <message>
        <source>电能表:%1 %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>时间:%1</source>
        <translation>Time: %1</translation>
    </message>
    <message>
        <source>测量值:%1  报警值:%2</source>
        <translation>Measured: %1  Threshold: %2</translation>
    </message>
    <message>
        <source>读取中</source>
        <translation>reading…</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>曲线日期</source>
        <translation>Curves of</translation>
    </message>
    <message>
        <source>今天</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>读取历史失败</source>
        <translation>Could not read the history</translation>
    </message>
    <message>
        <source>该日无读数</source>
        <translation>No readings on this day</translation>
    </message>
    <message>
        <source>用户指南</source>
        <translation>User guide</translation>
    </message>
    <message>
        <source>总线监视</source>
        <translation>Bus monitor</translation>
    </message>
    <message>
        <source>%1 (报警)</source>
        <translation>%1 (alarm)</translation>
    </message>
    <message>
        <source>最后读数 %1</source>
        <translation>Last reading %1</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>电能表拒绝了该命令</source>
        <translation>The meter refused the command</translation>
    </message>
    <message>
        <source>电能表未连接</source>
        <translation>The meter is not connected</translation>
    </message>
    <message>
        <source>电能表没有应答（离线）</source>
        <translation>The meter did not answer (offline)</translation>
    </message>
    <message>
        <source>全天</source>
        <translation>Whole day</translation>
    </message>
    <message>
        <source>电能表：%1</source>
        <translation>Meter: %1</translation>
    </message>
</context>
<context>
    <name>MeterLabel</name>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>NumberField</name>
    <message>
        <source>只能输入%1到%2之间的数值</source>
        <translation>Only numbers from %1 to %2 can be entered</translation>
    </message>
</context>
<context>
    <name>OverviewModel</name>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 分</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>%1 小时</source>
        <translation>%1 h</translation>
    </message>
    <message>
        <source>%1 天</source>
        <translation>%1 d</translation>
    </message>
    <message>
        <source>在线</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>报警:%1</source>
        <translation>Alarm: %1</translation>
    </message>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>未读取</source>
        <translation>Not read yet</translation>
    </message>
    <message>
        <source>别名</source>
        <translation>Alias</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>读数时间</source>
        <translation>Reading age</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>今日电能</source>
        <translation>Energy today</translation>
    </message>
    <message>
        <source>电能计数</source>
        <translation>Counter</translation>
    </message>
    <message>
        <source>错误率</source>
        <translation>Error rate</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>此电表没有报警阈值</source>
        <translation>This meter has no alarm thresholds</translation>
    </message>
    <message>
        <source>此电表没有清零命令</source>
        <translation>This meter has no clear commands</translation>
    </message>
</context>
<context>
    <name>SerialPortMgr</name>
    <message>
        <source>未知的电表型号：%1</source>
        <translation>Unknown meter profile: %1</translation>
    </message>
</context>
<context>
    <name>ScanDialog</name>
    <message>
        <source>扫描仪表</source>
        <translation>Scan for meters</translation>
    </message>
    <message>
        <source>线路：%1</source>
        <translation>Line: %1</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>从</source>
        <translation>From</translation>
    </message>
    <message>
        <source>到</source>
        <translation>To</translation>
    </message>
    <message>
        <source>仪表型号</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>无应答的地址也尝试每个型号（较慢）</source>
        <translation>Try every profile at silent addresses too (slower)</translation>
    </message>
    <message>
        <source>应答余量（毫秒）</source>
        <translation>Reply margin (ms)</translation>
    </message>
    <message>
        <source>开始扫描</source>
        <translation>Start scan</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>探测值</source>
        <translation>Probe value</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>请选择要尝试的仪表型号</source>
        <translation>Choose the profiles to try</translation>
    </message>
    <message>
        <source>正在扫描…</source>
        <translation>Scanning…</translation>
    </message>
    <message>
        <source>正在尝试地址 %1</source>
        <translation>Trying address %1</translation>
    </message>
    <message>
        <source>正在尝试地址 %1，波特率 %2</source>
        <translation>Trying address %1 at %2 baud</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>没有空闲的行，请先在终端设置中添加一行。</source>
        <translation>No free row: add a row in the terminal settings first.</translation>
    </message>
    <message>
        <source>已添加</source>
        <translation>Added</translation>
    </message>
    <message>
        <source>无法扫描：%1</source>
        <translation>Cannot scan: %1</translation>
    </message>
    <message>
        <source>已停止，找到 %1 个仪表。</source>
        <translation>Stopped; %1 meter(s) found.</translation>
    </message>
    <message>
        <source>扫描完成，找到 %1 个仪表。</source>
        <translation>Scan finished; %1 meter(s) found.</translation>
    </message>
    <message>
        <source>默认电表 (default)</source>
        <translation>Default meter (default)</translation>
    </message>
</context>
<context>
    <name>ServerSettingDialog</name>
    <message>
        <source>服务器设置</source>
        <translation>Server Setting</translation>
    </message>
    <message>
        <source>服务器IP</source>
        <translation>Server IP</translation>
    </message>
    <message>
        <source>端口号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>启用MQTT发布</source>
        <translation>Publish to MQTT</translation>
    </message>
    <message>
        <source>客户端ID</source>
        <translation>Client ID</translation>
    </message>
    <message>
        <source>主题前缀</source>
        <translation>Topic prefix</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>使用TLS加密</source>
        <translation>Use TLS</translation>
    </message>
    <message>
        <source>CA证书文件</source>
        <translation>CA file</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>Home Assistant自动发现</source>
        <translation>Home Assistant discovery</translation>
    </message>
    <message>
        <source>留空则由计算机名生成</source>
        <translation>Empty: made from the computer's name</translation>
    </message>
    <message>
        <source>留空则保留已保存的密码</source>
        <translation>Empty: keep the saved password</translation>
    </message>
    <message>
        <source>没有可用的系统密码库，密码只在本次运行中有效。</source>
        <translation>No system password store is available: the password is kept only until the program closes.</translation>
    </message>
    <message>
        <source>启用发布时服务器地址不能为空。</source>
        <translation>The server address must not be empty when publishing is on.</translation>
    </message>
    <message>
        <source>端口号必须是1到65535之间的整数。</source>
        <translation>The port must be a whole number from 1 to 65535.</translation>
    </message>
    <message>
        <source>主题前缀不能为空。</source>
        <translation>The topic prefix must not be empty.</translation>
    </message>
    <message>
        <source>主题前缀不能包含“+”或“#”，也不能以“/”开头。</source>
        <translation>The topic prefix must not contain "+" or "#" nor start with "/".</translation>
    </message>
    <message>
        <source>CA证书文件不存在：%1</source>
        <translation>The CA file does not exist: %1</translation>
    </message>
    <message>
        <source>保存设置失败。</source>
        <translation>The settings could not be saved.</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Prompt</translation>
    </message>
    <message>
        <source>证书 (*.pem *.crt);;所有文件 (*)</source>
        <translation>Certificates (*.pem *.crt);;All files (*)</translation>
    </message>
    <message>
        <source>连接状态</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>未启用</source>
        <translation>off</translation>
    </message>
    <message>
        <source>连接中</source>
        <translation>connecting</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>被拒绝</source>
        <translation>refused</translation>
    </message>
    <message>
        <source>TLS 握手失败（服务器可能未启用 TLS）</source>
        <translation>TLS handshake failed (the broker may not use TLS)</translation>
    </message>
    <message>
        <source>TLS 证书不受信任</source>
        <translation>TLS certificate not trusted</translation>
    </message>
    <message>
        <source>TLS 证书与服务器地址不符</source>
        <translation>TLS certificate does not match the server address</translation>
    </message>
    <message>
        <source>TLS CA 证书文件无法使用</source>
        <translation>TLS CA file cannot be used</translation>
    </message>
    <message>
        <source>连接被服务器关闭</source>
        <translation>connection closed by the broker</translation>
    </message>
    <message>
        <source>连接被服务器关闭（服务器可能要求 TLS）</source>
        <translation>connection closed by the broker (it may require TLS)</translation>
    </message>
</context>
<context>
    <name>SettingDialog</name>
    <message>
        <source>提示设置</source>
        <translation>Prompt Setting</translation>
    </message>
    <message>
        <source>电压报警值</source>
        <translation>Voltage Alarm Value</translation>
    </message>
    <message>
        <source>电流报警值</source>
        <translation>Current Alarm Value</translation>
    </message>
    <message>
        <source>功率报警值</source>
        <translation>Power Alarm Value</translation>
    </message>
    <message>
        <source>电能报警值</source>
        <translation>Energy Alarm Value</translation>
    </message>
    <message>
        <source>延时报警值</source>
        <translation>Delay Alarm Value</translation>
    </message>
    <message>
        <source>温度报警值</source>
        <translation>Temperature Alarm Value</translation>
    </message>
    <message>
        <source>电费单价</source>
        <translation>Price</translation>
    </message>
    <message>
        <source>伏</source>
        <translation>V</translation>
    </message>
    <message>
        <source>安</source>
        <translation>A</translation>
    </message>
    <message>
        <source>瓦</source>
        <translation>W</translation>
    </message>
    <message>
        <source>千瓦时</source>
        <translation>kWh</translation>
    </message>
    <message>
        <source>度</source>
        <translation>°C</translation>
    </message>
    <message>
        <source>元</source>
        <translation>RMB</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>查询报警阀值参数出错</source>
        <translation>The alarm thresholds could not be read from the meter</translation>
    </message>
    <message>
        <source>设置电压报警值失败</source>
        <translation>Setting the voltage alarm value failed</translation>
    </message>
    <message>
        <source>设置电流报警值失败</source>
        <translation>Setting the current alarm value failed</translation>
    </message>
    <message>
        <source>设置功率报警值失败</source>
        <translation>Setting the power alarm value failed</translation>
    </message>
    <message>
        <source>设置电能报警值失败</source>
        <translation>Setting the energy alarm value failed</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>%1为空，请输入%2到%3之间的数值。</source>
        <translation>%1 is empty: enter a number from %2 to %3.</translation>
    </message>
    <message>
        <source>%1无效，请输入%2到%3之间的数值。</source>
        <translation>%1 is not valid: enter a number from %2 to %3.</translation>
    </message>
    <message>
        <source>时:分</source>
        <translation>h:mm</translation>
    </message>
</context>
<context>
    <name>SettingPortDialog</name>
    <message>
        <source>终端设置</source>
        <translation>Terminal Setting</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial Port</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>Number</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud Rate</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>电能表1</source>
        <translation>Meter 1</translation>
    </message>
    <message>
        <source>9600</source>
        <translation>9600</translation>
    </message>
    <message>
        <source>19200</source>
        <translation>19200</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>电能表2</source>
        <translation>Meter 2</translation>
    </message>
    <message>
        <source>电能表3</source>
        <translation>Meter 3</translation>
    </message>
    <message>
        <source>电能表4</source>
        <translation>Meter 4</translation>
    </message>
    <message>
        <source>电能表5</source>
        <translation>Meter 5</translation>
    </message>
    <message>
        <source>电能表6</source>
        <translation>Meter 6</translation>
    </message>
    <message>
        <source>网络</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation>IP Address</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>192.168.1.101</source>
        <translation>192.168.1.101</translation>
    </message>
    <message>
        <source>4001</source>
        <translation>4001</translation>
    </message>
    <message>
        <source>网络电能表1</source>
        <translation>Network Meter 1</translation>
    </message>
    <message>
        <source>192.168.1.102</source>
        <translation>192.168.1.102</translation>
    </message>
    <message>
        <source>4002</source>
        <translation>4002</translation>
    </message>
    <message>
        <source>网络电能表2</source>
        <translation>Network Meter 2</translation>
    </message>
    <message>
        <source>192.168.1.103</source>
        <translation>192.168.1.103</translation>
    </message>
    <message>
        <source>4003</source>
        <translation>4003</translation>
    </message>
    <message>
        <source>网络电能表3</source>
        <translation>Network Meter 3</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Prompt</translation>
    </message>
    <message>
        <source>串口%1已经打开，请先删除此串口</source>
        <translation>Serial port %1 is already open: delete it first.</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>串口为空</source>
        <translation>Serial Port is empty</translation>
    </message>
    <message>
        <source>波特率出错</source>
        <translation>Baud rate error</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>打开串口%1成功</source>
        <translation>Serial port %1 opened</translation>
    </message>
    <message>
        <source>打开串口%1失败</source>
        <translation>Serial port %1 could not be opened</translation>
    </message>
    <message>
        <source>确定要删除此串口吗?</source>
        <translation>Delete this serial port?</translation>
    </message>
    <message>
        <source>删除串口%1失败</source>
        <translation>Serial port %1 could not be deleted</translation>
    </message>
    <message>
        <source>删除串口%1成功</source>
        <translation>Serial port %1 deleted</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>帧格式</source>
        <translation>Framing</translation>
    </message>
    <message>
        <source>RTU over TCP</source>
        <translation>RTU over TCP</translation>
    </message>
    <message>
        <source>Modbus TCP</source>
        <translation>Modbus TCP</translation>
    </message>
    <message>
        <source>启动时打开已保存的电能表</source>
        <translation>Open saved meters at start-up</translation>
    </message>
    <message>
        <source>网络电能表4</source>
        <translation>Network Meter 4</translation>
    </message>
    <message>
        <source>网络电能表5</source>
        <translation>Network Meter 5</translation>
    </message>
    <message>
        <source>网络电能表6</source>
        <translation>Network Meter 6</translation>
    </message>
    <message>
        <source>主机地址为空</source>
        <translation>The host is empty</translation>
    </message>
    <message>
        <source>端口号必须是1到65535之间的整数。</source>
        <translation>The port must be a whole number from 1 to 65535.</translation>
    </message>
    <message>
        <source>地址必须是1到247之间的整数。</source>
        <translation>The address must be a whole number from 1 to 247.</translation>
    </message>
    <message>
        <source>别名为空</source>
        <translation>Alias is empty</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>网关%1已经打开，请先删除此网关</source>
        <translation>Gateway %1 is already open: delete it first.</translation>
    </message>
    <message>
        <source>打开网关%1成功</source>
        <translation>Gateway %1 opened</translation>
    </message>
    <message>
        <source>打开网关%1失败</source>
        <translation>Gateway %1 could not be opened</translation>
    </message>
    <message>
        <source>电表型号</source>
        <translation>Meter model</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>未能载入的电表型号文件：</source>
        <translation>Meter profile files not loaded:</translation>
    </message>
    <message>
        <source>%1 (未知)</source>
        <translation>%1 (unknown)</translation>
    </message>
    <message>
        <source>电能表%1</source>
        <translation>Meter %1</translation>
    </message>
    <message>
        <source>网络电能表%1</source>
        <translation>Network Meter %1</translation>
    </message>
    <message>
        <source>默认电表 (default)</source>
        <translation>Default meter (default)</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>在这条线路上查找电能表</source>
        <translation>Find the meters on this line</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>另一个程序</source>
        <translation>another program</translation>
    </message>
    <message>
        <source>后台服务</source>
        <translation>the background service</translation>
    </message>
    <message>
        <source>另一个窗口</source>
        <translation>another window</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>数据文件夹 %1 正由%2记录（进程号 %3），本程序不能同时记录，将退出。</source>
        <translation>The data folder %1 is being recorded by %2 (process %3). Two programs cannot record it at once; this one will close.</translation>
    </message>
    <message>
        <source>HTTP 接口未启动：%1 不是本机回环地址，需在 cfg.conf 的 Api 组设置 token。</source>
        <translation>The HTTP API was not started: %1 is not a loopback address, so a token must be set in the Api group of cfg.conf.</translation>
    </message>
    <message>
        <source>HTTP 接口未启动：无法监听 %1。</source>
        <translation>The HTTP API was not started: cannot listen on %1.</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
</context>
<context>
    <name>Tariff</name>
    <message>
        <source>峰</source>
        <translation>Peak</translation>
    </message>
    <message>
        <source>平</source>
        <translation>Flat</translation>
    </message>
    <message>
        <source>谷</source>
        <translation>Valley</translation>
    </message>
    <message>
        <source>%1 %2 不属于任何时段。</source>
        <translation>On %1s, %2 belongs to no period.</translation>
    </message>
    <message>
        <source>%1 %2 同时属于“%3”和“%4”。</source>
        <translation>On %1s, %2 belongs to both “%3” and “%4”.</translation>
    </message>
    <message>
        <source>%1 千瓦时</source>
        <translation>%1 kWh</translation>
    </message>
    <message>
        <source>“%1”的%2时段“%3”无效，请写成如 08:00-11:00 18:00-22:00。</source>
        <translation>The %2 times of “%1”, “%3”, are not valid: write them as 08:00-11:00 18:00-22:00.</translation>
    </message>
    <message>
        <source>“%1”自 %2 起的电价“%3”无效，请输入0到9999.9999之间、最多四位小数的数值。</source>
        <translation>The price of “%1” from %2, “%3”, is not valid: enter a number from 0 to 9999.9999 with at most four decimals.</translation>
    </message>
    <message>
        <source>使用分时电价（不用时按单一电价计费）</source>
        <translation>Use time-of-use prices (otherwise the single price applies)</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>删除时段</source>
        <translation>Remove period</translation>
    </message>
    <message>
        <source>删除电价</source>
        <translation>Remove prices</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>合计</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>周末</source>
        <translation>weekend</translation>
    </message>
    <message>
        <source>周末时段</source>
        <translation>Weekend times</translation>
    </message>
    <message>
        <source>如 2026-10-01 2026-10-02</source>
        <translation>e.g. 2026-10-01 2026-10-02</translation>
    </message>
    <message>
        <source>工作日</source>
        <translation>workday</translation>
    </message>
    <message>
        <source>工作日时段</source>
        <translation>Workday times</translation>
    </message>
    <message>
        <source>按周末计价的日期“%1”无效，请写成如 2026-10-01。</source>
        <translation>The date priced as a weekend “%1” is not valid: write it as 2026-10-01.</translation>
    </message>
    <message>
        <source>按周末计价的日期：</source>
        <translation>Dates priced as weekends:</translation>
    </message>
    <message>
        <source>时段%1</source>
        <translation>Period %1</translation>
    </message>
    <message>
        <source>时段名称“%1”重复。</source>
        <translation>The period name “%1” is used twice.</translation>
    </message>
    <message>
        <source>时段（每天的每一分钟恰好属于一个时段，如 22:00-08:00 可跨零点）</source>
        <translation>Periods (every minute of a day belongs to exactly one; 22:00-08:00 crosses midnight)</translation>
    </message>
    <message>
        <source>最多%1个时段。</source>
        <translation>At most %1 periods.</translation>
    </message>
    <message>
        <source>添加时段</source>
        <translation>Add period</translation>
    </message>
    <message>
        <source>添加电价</source>
        <translation>Add prices</translation>
    </message>
    <message>
        <source>电价无效。</source>
        <translation>The prices are not valid.</translation>
    </message>
    <message>
        <source>电价设置</source>
        <translation>Tariffs</translation>
    </message>
    <message>
        <source>电价设置未能写入 cfg.conf。</source>
        <translation>The tariffs could not be written to cfg.conf.</translation>
    </message>
    <message>
        <source>电价（元/千瓦时，最多四位小数；每行自起始日期起有效）</source>
        <translation>Prices (per kWh, up to four decimals; each row holds from its start date)</translation>
    </message>
    <message>
        <source>电费（元）</source>
        <translation>Cost</translation>
    </message>
    <message>
        <source>第%1个时段没有名称。</source>
        <translation>Period %1 has no name.</translation>
    </message>
    <message>
        <source>第%1行电价的起始日期“%2”无效，请写成如 2026-01-01。</source>
        <translation>The start date of price row %1, “%2”, is not valid: write it as 2026-01-01.</translation>
    </message>
    <message>
        <source>第%1行电价的起始日期须晚于上一行。</source>
        <translation>The start date of price row %1 must be later than the row above.</translation>
    </message>
    <message>
        <source>至少需要一个时段。</source>
        <translation>At least one period is needed.</translation>
    </message>
    <message>
        <source>至少需要一行电价。</source>
        <translation>At least one row of prices is needed.</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>起始日期</source>
        <translation>From</translation>
    </message>
    <message>
        <source>电费 %1</source>
        <translation>Cost %1</translation>
    </message>
    <message>
        <source>今日电费:%1元</source>
        <translation>Today: %1 RMB</translation>
    </message>
</context>
<context>
    <name>UISettingDialog</name>
    <message>
        <source>界面设置</source>
        <translation>UI Setting</translation>
    </message>
    <message>
        <source>显示参数大小</source>
        <translation>Display Parameter Size</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>字体大小值非法。请重新输入</source>
        <translation>The font size is not a number. Please re-enter.</translation>
    </message>
    <message>
        <source>字体大小须在%1到%2之间。请重新输入</source>
        <translation>The font size must be from %1 to %2. Please re-enter.</translation>
    </message>
    <message>
        <source>曲线纵轴从0开始</source>
        <translation>Curve value axes start at 0</translation>
    </message>
</context>
<context>
    <name>WarningDialog</name>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Acknowledge</translation>
    </message>
</context>
<context>
    <name>SavedMeterOpener</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>以下电能表未能打开：</source>
        <translation>These meters could not be opened:</translation>
    </message>
    <message>
        <source>……以及另外 %1 个</source>
        <translation>… and %1 more</translation>
    </message>
</context>
</TS>
